// Catches every message box shown on this thread while it lives (a CBT hook),
// records its caption and text and closes it with OK, so no test or
// validation run ever waits for a person.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class MessageBoxCloser {
public:
    struct Box {
        std::string caption;
        std::string text;
    };

    MessageBoxCloser();
    ~MessageBoxCloser();
    MessageBoxCloser(const MessageBoxCloser&) = delete;
    MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;

    // False when the hook could not be set, or another closer of this thread has it.
    bool Active() const { return hook_ != nullptr; }
    const std::vector<Box>& Boxes() const { return boxes_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);

    HHOOK hook_ = nullptr;
    std::vector<Box> boxes_;
};
