#ifndef ROW_GEOMETRY_H
#define ROW_GEOMETRY_H

// Hand-placed geometry of an application row, shared by the row builder and
// the lists that size their containers by it.
namespace RowGeometry {
constexpr int pitch = 81; // an 80-pixel row and a one-pixel gap
constexpr int width = 418;
constexpr int height = 80;
constexpr int allSwitchX = 305;
constexpr int partSwitchX = 300;
constexpr int switchY = 25;
constexpr int switchWidth = 100;
constexpr int switchHeight = 30;
constexpr int pictureHeight = 20; // the switch's picture, drawn at its top-left
constexpr int iconSide = 30; // the icon label is square
}

#endif // ROW_GEOMETRY_H
