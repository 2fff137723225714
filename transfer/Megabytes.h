#pragma once

#include <cstdint>

#include <QString>

// A byte count as a short size text in powers of two: "212 MB" below 1 GiB (any positive count
// shows at least 1 MB), "1.5 GB" from there on, with "." whatever the locale.
QString Megabytes(std::int64_t bytes);
