// Turns the "Coords:" text of a build into the object's position and rotation.
#ifndef FERROW_CORE_COORDINATES_H
#define FERROW_CORE_COORDINATES_H

#include <cstdint>
#include <string_view>

namespace ferrow {

// Reads tokens such as "12.5n 3.25w 0.5a 90" and stores each distance at 1000
// units per typed unit (north and west positive, "a" the altitude) and a bare
// number as the rotation at 10 per unit. Tokens are separated by spaces only.
// A token is read only when it starts with a digit, "." or "-", and counts by
// its last character; anything else is skipped, and outputs that the text does
// not name keep the caller's values. The product is taken in double precision
// and truncated toward zero; one beyond the 32-bit range is clamped to the
// nearest end of that range.
void ParseCoordinates(std::string_view text, std::int32_t& x, std::int32_t& y, std::int32_t& z,
                      std::int32_t& rotation);

}  // namespace ferrow

#endif  // FERROW_CORE_COORDINATES_H
