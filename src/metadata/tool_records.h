// Internal to metadata: the settings records of the tools that do not write the web UI's
// text (what each holds: image_settings.h). Each answers the settings with the tool set
// when the record gave at least one field, else with tool kNone. Pure functions;
// thread-safe.
#pragma once

#include <string_view>

#include "core/json.h"
#include "metadata/image_settings.h"

namespace brishka::metadata::detail {

// InvokeAI's "invokeai_metadata" object.
ImageSettings ReadInvokeAI(const core::json& record);
// InvokeAI's older "sd-metadata" object (the settings under "image").
ImageSettings ReadInvokeAILegacy(const core::json& record);
// InvokeAI's oldest "Dream" text: "prompt" -s 50 -S 42 -W 512 -H 512 -C 7.5 -A k_lms.
ImageSettings ReadDream(std::string_view text);
// Fooocus's own scheme: "Prompt", "Negative Prompt", "Seed", "Steps", "Resolution"
// ("(1152, 896)"), "Base Model", "Sampler", "Guidance Scale".
ImageSettings ReadFooocus(const core::json& record);
// NovelAI: the "Comment" object (null when absent or unreadable), then the
// "Description" text for the prompt and the "Source" text for the model.
ImageSettings ReadNovelAI(const core::json* comment, std::string_view description, std::string_view source);
// ComfyUI's "prompt" graph (comfyui_graph.cpp).
ImageSettings ReadComfyUIGraph(const core::json& graph);

}  // namespace brishka::metadata::detail
