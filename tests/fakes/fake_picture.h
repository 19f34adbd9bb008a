// What the fake Stable Diffusion servers (stable-diffusion.cpp's sd-server and the
// WebUI-style servers) make a picture from, and the picture itself. Equal settings give
// byte-identical PNGs, as a real server with a fixed seed does; the PNG carries the
// settings as a "parameters" text chunk in the classic web UI's form.
#pragma once

#include <cstdint>
#include <string>

namespace brishka::fakes {

struct PictureSettings {
  std::string prompt;
  std::string negative_prompt;
  int width = 512;
  int height = 512;
  int steps = 20;
  std::int64_t seed = 42;
  double cfg_scale = 7.0;
  std::string sampler = "Euler a";
  std::string model;
};

// The settings as the classic web UI writes them: the prompt, a "Negative prompt: " line
// when there is one, then "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42,
// Size: 512x512, Model: name".
std::string Infotext(const PictureSettings& settings);

// A PNG of settings.width x settings.height determined by every setting, with the
// infotext in a tEXt chunk named "parameters".
std::string RenderPicture(const PictureSettings& settings);

// A seed as servers draw one for a request asking for a random seed (-1): a
// non-negative 31-bit number from a real random source.
std::int64_t DrawSeed();

// `n` rounded up to a multiple of 64 (stable-diffusion.cpp's latent grid); 64 at least.
int RoundUpTo64(int n);

}  // namespace brishka::fakes
