// Must not compile: a program outside the library sees only the header's folder.
#include "driver/adapter.h"

int main() { return 0; }
