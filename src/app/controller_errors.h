#pragma once
// The user's sentence carried by a failure.

#include <QString>

#include <exception>

namespace zevi {

// The message of the failure kinds that carry Russian text, else what() read as UTF-8.
QString errorMessage(const std::exception &failure);

// The sentence a screen shows for a failed operation, the one wording of every failure: the
// message of the kinds that carry Russian text, else a general sentence (the cause is logged);
// no failure at all (null) reads as the general sentence too.
QString failureSentence(const std::exception_ptr &failure);

}  // namespace zevi
