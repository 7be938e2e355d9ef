// Shows pass by reference: swap() changes main()'s own a and b.
#include <iostream>
#include <windows.h>

using namespace std;

void swap(int& x, int& y);

const char title[] = "example.org";

int main()
{
    SetConsoleTitleA(title);

    int a = 100;
    int b = 200;

    cout << "Before swap, value of a :" << a << endl;
    cout << "Before swap, value of b :" << b << endl;

    swap(a, b);

    cout << "After swap, value of a :" << a << endl;
    cout << "After swap, value of b :" << b << endl;

    return 0;
}

void swap(int& x, int& y)
{
    int temp = x;
    x = y;
    y = temp;
}
