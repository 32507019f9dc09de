#pragma once
// Placeholder; the configuration builder is written next.
