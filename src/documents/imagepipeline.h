#pragma once

#include "documents/imageerror.h"
#include "documents/markup.h"
#include "documents/textline.h"

#include <QByteArray>
#include <QImage>

#include <span>

class QPainter;

namespace kelvaro {

// Burns marks into pixels. Stateless; safe on any thread (each thread keeps its own shaped
// text). Drawing functions expect a painter whose units are image pixels, origin top left.
namespace ImagePipeline {

// A marked-up copy of the image, the same pixel size, ARGB32 premultiplied sRGB. With no
// marks the very same image comes back. Throws ImageError::Kind::render for an image without
// pixels or when the bitmap cannot be made.
QImage render(const QImage& image, std::span<const Markup> marks,
              const TextShaper& shaper = TextShaper::standard());

// Draws the image into (0, 0, width, height) and then every mark in order, clipped to it.
void draw(const QImage& image, std::span<const Markup> marks, QPainter& painter,
          const TextShaper& shaper = TextShaper::standard());

// Draws one mark. `image` is the capture's unmarked image (the source of mosaics); `bounds`
// the rectangle the mark is confined to. What cannot be drawn is skipped silently.
void drawMark(const Markup& mark, const QImage& image, const Rect& bounds, QPainter& painter,
              const TextShaper& shaper = TextShaper::standard());

// A rectangle given in the points of a frame of size `frame` that shows the whole image,
// in whole image pixels and inside the image. Null when the frame has no positive size.
Rect pixelRect(const Rect& rect, Size frame, const QImage& image);

// The image as 8-bit sRGB PNG bytes (see PngEncoder). Throws ImageError::Kind::encode.
QByteArray png(const QImage& image);

// The image scaled down so that its longer side is maxSide pixels; never enlarged (see
// makeThumbnail). Throws ImageError::Kind::render.
QImage thumbnail(const QImage& image, int maxSide);

} // namespace ImagePipeline

} // namespace kelvaro
