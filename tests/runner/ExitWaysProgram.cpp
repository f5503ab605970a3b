// One passing test, and then the way out QDXI_TEST_EXIT asks for: "hang"
// (in the exit, after GoogleTest wrote its report), "code" (exit code 3
// after the report), "early" (exit code 0 before the report), "fail" (the
// test fails), or none (an ordinary end).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Asked()
{
    char text[16] = {};
    const DWORD length = GetEnvironmentVariableA("QDXI_TEST_EXIT", text, sizeof text);
    return length > 0 && length < sizeof text ? std::string(text, length) : std::string();
}

void AtExit()
{
    if (Asked() == "hang") Sleep(INFINITE);
    if (Asked() == "code") ExitProcess(3);
}

TEST(ExitWays, PassesAndEndsAsAsked)
{
    if (Asked() == "early") ExitProcess(0);
    if (Asked() == "fail") ADD_FAILURE() << "asked to fail";
    // Runs once main has returned, after the report is written.
    std::atexit(AtExit);
}

}  // namespace
