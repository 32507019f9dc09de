#pragma once
// What the settings screens accept from the user's prompts. An answer that breaks a rule is never
// stored, so each check says "nothing" rather than guessing a value.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zevi {

inline constexpr int kMtuMin = 1280;
inline constexpr int kMtuMax = 9000;
inline constexpr int kPortMin = 1025;
inline constexpr int kPortMax = 65535;
inline constexpr int kMuxMin = 1;
inline constexpr int kMuxMax = 128;

// A plain decimal number: one to nine ASCII digits and nothing else.
std::optional<int> plainNumber(const QString &answer);
inline bool mtuAccepted(int mtu) { return mtu >= kMtuMin && mtu <= kMtuMax; }
inline bool portAccepted(int port) { return port >= kPortMin && port <= kPortMax; }
inline bool muxAccepted(int streams) { return streams >= kMuxMin && streams <= kMuxMax; }

// An override of the device identifier: empty (back to the computed one) or 10 to 64 of
// A-Z, a-z, 0-9, "=" and "-".
bool hwidAnswerAccepted(const QString &answer);
// The address for latency checks must at least name an HTTP(S) scheme.
bool pingUrlAccepted(const QString &answer);
// One entry per non-blank line, trimmed.
QStringList splitRules(const QString &answer);

// The number of a version text ("Xray-core v1.8.24 (...)" → "1.8.24"): the last x.y.z in it, or
// the whole text when there is none.
QString coreVersionNumber(const QString &text);
// The host of an address; empty when it does not read as one.
QString urlHost(const QString &address);

// The encrypted DNS presets, address → name, in the order offered.
const std::vector<std::pair<QString, QString>> &dnsPresets();
// The preset's name, or "Свой" for any other address.
QString dnsName(const QString &address);

}  // namespace zevi
