// The expected output, printed with std::cout and nothing else: the golden
// file's lines (lines.inc, made from it), each a label and a number.
#include <iostream>

int main()
{
#include "lines.inc"
    return 0;
}
