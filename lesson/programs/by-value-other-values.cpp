// Prints a and b, passes them to swap(), then prints them again.
#include <iostream>
#include <windows.h>

using namespace std;

void swap(int x, int y);

const char title[] = "example.org";

int main()
{
    SetConsoleTitleA(title);

    int a = 7;
    int b = 3;

    cout << "Before swap, value of a :" << a << endl;
    cout << "Before swap, value of b :" << b << endl;

    swap(a, b);

    cout << "After swap, value of a :" << a << endl;
    cout << "After swap, value of b :" << b << endl;

    // 1 when the output could not be written (closed, or a full disk).
    return cout.good() ? 0 : 1;
}

void swap(int x, int y)
{
    int temp = x;
    x = y;
    y = temp;
}
