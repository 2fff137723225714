#pragma once

#include <QImage>

// The launcher's application icon at `size` pixels square: a tile of the key art's vale under a
// gold mark, on a transparent margin as desktop icon themes expect.
QImage paintIcon(int size);
