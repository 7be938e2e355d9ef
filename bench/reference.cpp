// The same four lines as swapdemo, printed with std::cout and nothing else.
#include <iostream>

int main()
{
    std::cout << "Before swap, value of a :" << 100 << std::endl;
    std::cout << "Before swap, value of b :" << 200 << std::endl;
    std::cout << "After swap, value of a :" << 200 << std::endl;
    std::cout << "After swap, value of b :" << 100 << std::endl;
    return 0;
}
