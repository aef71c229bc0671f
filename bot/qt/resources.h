// The program's own pictures and texts, delivered with it.
#ifndef FERROW_QT_RESOURCES_H
#define FERROW_QT_RESOURCES_H

namespace ferrow::qt {

// Icon 128 in its two sizes, and bitmap 132, the About box's picture.
inline constexpr const char kIconLargePath[] = ":/ferrow/icon-32.png";
inline constexpr const char kIconSmallPath[] = ":/ferrow/icon-16.png";
inline constexpr const char kAboutBitmapPath[] = ":/ferrow/about-132.png";

inline constexpr const char kLegalNotice[] = "(c) 2026 the vq developers";
inline constexpr const char kNameVersionNotice[] = "Ferrow 2.0 (c) 2026 the vq developers";

// Makes the pictures above available; the window classes call it before they
// load one.
void InitResources();

}  // namespace ferrow::qt

#endif  // FERROW_QT_RESOURCES_H
