// The entry point of the host program. Its parameters are not used: the program reads its
// command line itself.

#include "Program.h"

int main()
{
    return Program::Main();
}
