// The expected output, printed with std::cout and nothing else: the golden
// file's lines (lines.inc, made from it), each a label and a number.
#include <iostream>

struct Line {
    const char* label;
    int value;
};

const Line lines[] = {
#include "lines.inc"
};

int main()
{
    for (const Line& line : lines) {
        std::cout << line.label << line.value << std::endl;
    }
    return 0;
}
