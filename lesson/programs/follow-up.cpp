/*
 * Contrasts reference and value parameters.
 */
#include <iostream>
using namespace std;

void twice(int& n)
{
    n = n * 2;
}

void add_one(int n)
{
    n = n + 1;
}

int main()
{
    int k = 5;
    twice(k);
    // Only the copy becomes 11; k stays 10.
    add_one(k);
    twice(k);
    cout << "k is " << k << endl;
}
