#pragma once

#include <QImage>

// The key art of The Vale of Corrim: a dusk sky over layered mountain ridges, mist in the vale and
// a river catching the last light. The same size always gives the same picture.
QImage paintLandscape(int width, int height);
