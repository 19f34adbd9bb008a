#include "fake_picture.h"

#include <fmt/format.h>

#include <random>

#include "fake_png.h"

namespace brishka::fakes {

std::string Infotext(const PictureSettings& s) {
  std::string text = s.prompt;
  if (!s.negative_prompt.empty()) text += "\nNegative prompt: " + s.negative_prompt;
  text += fmt::format("\nSteps: {}, Sampler: {}, CFG scale: {}, Seed: {}, Size: {}x{}", s.steps,
                      s.sampler, s.cfg_scale, s.seed, s.width, s.height);
  if (!s.model.empty()) text += ", Model: " + s.model;
  return text;
}

std::string RenderPicture(const PictureSettings& s) {
  // Everything but the seed goes into the text the picture is drawn from, so any
  // change of setting changes the bytes.
  const std::string description =
      fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", s.prompt, s.negative_prompt, s.steps,
                  s.cfg_scale, s.sampler, s.model);
  return WithTextChunk(PhotoLikePng(s.width, s.height, description, s.seed), "parameters",
                       Infotext(s));
}

std::int64_t DrawSeed() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, 0x7fffffff)(rng);
}

int RoundUpTo64(int n) { return n <= 64 ? 64 : (n + 63) / 64 * 64; }

}  // namespace brishka::fakes
