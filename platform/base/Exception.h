#pragma once

#include <exception>
#include <string>
#include <utility>

// The general error of the program: one line of message text. Everything that reports a
// failure to the user raises this class or a class derived from it, and every user-facing
// handler catches it and shows Message() on the status line.
class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    [[nodiscard]] const std::string& Message() const noexcept { return message_; }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
