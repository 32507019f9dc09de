#pragma once
// The user's sentence carried by a failure.

#include <QString>

#include <exception>

namespace zevi {

// The message of the failure kinds that carry Russian text, else what() read as UTF-8.
QString errorMessage(const std::exception &failure);

}  // namespace zevi
