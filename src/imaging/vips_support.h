// Internal to imaging: libvips start-up and the conversions between our Image and
// vips images. Only imaging's own sources include this header.
#pragma once

#include <vips/vips8>

#include <span>
#include <string>

#include "core/error.h"
#include "imaging/image.h"

namespace brishka::imaging::detail {

// Starts libvips once per process, from whichever thread comes first; later calls
// return the first outcome.
Result<> EnsureVips();

// A vips view of `img`'s pixels (no copy): `img` must outlive every use of the result.
vips::VImage View(const Image& img);

// Converts any decoded vips image to 8-bit sRGB with 3 or 4 bands and copies it out.
// Throws vips::VError like the rest of the vips API; callers catch at their edge.
Image ToImage(vips::VImage in);

// A borrowed blob over `data` for the *_buffer loaders; unref with vips_area_unref.
VipsBlob* BorrowBlob(std::span<const std::uint8_t> data);

// Copies a saver's blob into a string and releases it.
std::string TakeBlob(VipsBlob* blob);

// The vips error text of a caught exception, trimmed of its final line break.
std::string VipsErrorText(const vips::VError& e);

}  // namespace brishka::imaging::detail
