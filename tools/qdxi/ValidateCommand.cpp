/*
 * Answers validate with a message and code 2, ignoring its arguments.
 */
#include "Commands.h"

int RunValidate(const Args&)
{
    return Fail(2, "validate is not available yet");
}
