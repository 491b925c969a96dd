// ToolError and Outcome: how the tool's steps report what went wrong.
//
// Every failure the user can cause ends as one line on stderr and a non-zero
// exit code; the codes say which kind of failure it was.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tools/common/exit_code.h"

namespace quillotron {

struct ToolError {
    int exitCode = exitRenderFailed;  // an ExitCode
    std::string message;  // one line, without the tool's name
};

// Either a value or the error that kept it from being made.
template <typename T>
class Outcome {
public:
    Outcome(T value) : result(std::move(value)) {}
    Outcome(ToolError failure) : error_(std::move(failure)) {}

    bool ok() const { return result.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *result; }
    const T& value() const { return *result; }
    T& operator*() { return *result; }
    T* operator->() { return &*result; }
    const ToolError& error() const { return error_; }

private:
    std::optional<T> result;
    ToolError error_;
};

// An Outcome without a value: ok, or an error.
class Status {
public:
    Status() = default;
    Status(ToolError failure) : failed(true), error_(std::move(failure)) {}
    bool ok() const { return !failed; }
    explicit operator bool() const { return ok(); }
    const ToolError& error() const { return error_; }

private:
    bool failed = false;
    ToolError error_;
};

inline ToolError badOption(std::string message) { return ToolError{exitUsage, std::move(message)}; }

}  // namespace quillotron
