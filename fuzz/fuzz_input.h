#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Fuzz bytes as the parsers see outside text: decoded as UTF-8, malformed sequences replaced.
inline QString fuzzText(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}
