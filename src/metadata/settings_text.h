// The classic web UI's text for a generation as this program records it: what a
// generated image file carries beside its XMP packet, and what "copy settings" gives.
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "generation/settings.h"
#include "metadata/image_settings.h"

namespace brishka::metadata {

// The recorded values as ImageSettings (tool brishka): the prompt, negative prompt,
// steps, seed, size and model; a seed of -1 (random, not known), zero steps or sizes and an empty model
// are left out.
ImageSettings FromRecord(std::string_view prompt, const generation::Settings& s);

// RenderWebUIText(FromRecord(prompt, s)).
std::string RecordText(std::string_view prompt, const generation::Settings& s);

}  // namespace brishka::metadata
