/*
 * Builds small image files in memory, each carrying the metadata one tool writes, and checks that
 * ReadImageSettings returns exactly the expected fields. Fixture texts come first, each paired
 * with a hand-written expected value; tests wrap them in PNG, JPEG or WebP containers and run most
 * of them through one table runner. One test covers sound files, one damaged or oversized metadata
 * that has to read as absent, and one input that has to fail with an error. The last two check the
 * JSON form and compare fixtures with exiftool. The namespace-level constants are built in order
 * of definition, so a constant that uses another has to stay below it.
 */
#include "metadata/image_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "imaging/test_support.h"
#include "imaging/xmp.h"
#include "metadata/test_files.h"
#include "support/temp_home.h"

namespace brishka::metadata {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageSettings; inside the unnamed namespace below it would not be found, and a mismatch would
// print as raw bytes. As JSON, a failure shows just the fields that are present.
void PrintTo(const ImageSettings& s, std::ostream* os) { *os << nlohmann::json(s).dump(); }

namespace {

using namespace testing;
using nlohmann::json;

// One row of a table: `file` holds the whole image as bytes, and `want` is compared as a whole, so
// a field the reader should not have found fails the row just as a missing one does.
struct Case {
  std::string name;
  std::string file;
  ImageSettings want;
};

// Reads each file and compares the result with `want`. A wrong value is reported and the loop goes
// on, but a read that returns an error ends the function at that row, because ASSERT returns from
// it; the rows after it are then not run.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the row's name to any failure below; without it every row would report the same source
    // line.
    SCOPED_TRACE(c.name);
    auto got = ReadImageSettings(Bytes(c.file));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// --- what the tools write ---

const std::string kWebUIPrompt = "a \"quoted\" cat, sitting\non a mat: 50% off";
// The traps are in the values. The prompt has its own comma, colon and quotes, and the negative
// prompt runs over two lines. The quoted Lora hashes value contains ", more: 1", which must not be
// split into a pair of its own. "Model hash" stands before "Model" and must not be taken for it.
const std::string kWebUIText = kWebUIPrompt +
                               "\nNegative prompt: blurry, \"bad\" hands\nlow quality\n"
                               "Steps: 20, Sampler: DPM++ 2M, Schedule type: Karras, CFG scale: 7.5, "
                               "Seed: 1234567890, Size: 512x768, Model hash: 6ce0161689, "
                               "Model: v1-5-pruned-emaonly, Lora hashes: \"add_detail: 7c6bad76eb54, more: 1\", "
                               "Version: v1.10.1";
// Sampler stays "DPM++ 2M": the separate "Schedule type: Karras" entry is not joined to it. Quotes
// in the prompts are ordinary characters and come back unchanged.
const ImageSettings kWebUIWant{.tool = Tool::kWebUI,
                               .prompt = kWebUIPrompt,
                               .negative_prompt = "blurry, \"bad\" hands\nlow quality",
                               .seed = 1234567890,
                               .steps = 20,
                               .width = 512,
                               .height = 768,
                               .model = "v1-5-pruned-emaonly",
                               .sampler = "DPM++ 2M",
                               .cfg = 7.5};

// Not Latin-1, and beyond the basic plane (a surrogate pair in UTF-16).
const std::string kWideText = "Kirschblüten über dem Fluss, 夜 \xf0\x9f\x8c\xb8\nSteps: 12, Seed: 9, Size: 640x640";
// No negative prompt is expected, since the settings line follows the prompt directly. That line
// has exactly three pairs and no Version entry, and the text still counts as the web UI's.
const ImageSettings kWideWant{.tool = Tool::kWebUI,
                              .prompt = "Kirschblüten über dem Fluss, 夜 \xf0\x9f\x8c\xb8",
                              .seed = 9,
                              .steps = 12,
                              .width = 640,
                              .height = 640};

// The SDCPP entry repeats the keys inside a JSON string: "Seed: 99, Size: 1x1". Reading that entry
// as plain comma-separated pairs would put 99 and 1x1 in the place of 43 and 256x256, so a wrong
// seed or size here points at how the JSON value is skipped.
const std::string kSdCppText =
    "a red apple on a table\n"
    "Steps: 4, CFG scale: 7.000000, Guidance: 3.500000, Eta: inf, Seed: 43, Size: 256x256, "
    "Model: DreamShaper_8_pruned.safetensors, RNG: cuda, Sampler: euler_a discrete, "
    "Version: stable-diffusion.cpp, "
    R"(SDCPP: {"seed":43,"prompt":{"positive":"a red apple, Seed: 99, Size: 1x1","negative":""}})";
// The seed and size are those of the plain entries, not of the JSON. "Eta: inf" and the Guidance
// value leave no trace in the result: cfg comes from "CFG scale", so it is 7 and not 3.5. The
// empty negative prompt in the JSON does not make the field present.
const ImageSettings kSdCppWant{.tool = Tool::kSdCpp,
                               .prompt = "a red apple on a table",
                               .seed = 43,
                               .steps = 4,
                               .width = 256,
                               .height = 256,
                               .model = "DreamShaper_8_pruned.safetensors",
                               .sampler = "euler_a discrete",
                               .cfg = 7.0};

// The prompt comes from a text node the encoder links to; a LoRA sits between the
// checkpoint and the sampler.
const std::string kComfyUIGraph = R"({
  "3": {"class_type": "KSampler", "inputs": {"seed": 156680208700286, "steps": 25, "cfg": 6.5,
        "sampler_name": "dpmpp_2m", "scheduler": "karras", "denoise": 1, "model": ["10", 0],
        "positive": ["6", 0], "negative": ["7", 0], "latent_image": ["5", 0]}},
  "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd_xl_base_1.0.safetensors"}},
  "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 1024, "height": 768, "batch_size": 1}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": ["11", 0], "clip": ["10", 1]}},
  "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "watermark, text", "clip": ["10", 1]}},
  "8": {"class_type": "VAEDecode", "inputs": {"samples": ["3", 0], "vae": ["4", 2]}},
  "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "ComfyUI", "images": ["8", 0]}},
  "10": {"class_type": "LoraLoader", "inputs": {"lora_name": "detail.safetensors", "strength_model": 1,
         "strength_clip": 1, "model": ["4", 0], "clip": ["4", 1]}},
  "11": {"class_type": "PrimitiveStringMultiline", "inputs": {"value": "a lighthouse\non a \"stormy\" coast, at dusk"}}
})";
// Node 3 is the sampler. Its positive link goes to node 6, whose text is a link to node 11, whose
// "value" is the prompt; node 7 holds the negative text itself. The model link goes through the
// LoRA in node 10 to node 4, so the result is the checkpoint's name and not "detail.safetensors".
// The seed needs more than 32 bits.
const ImageSettings kComfyUIWant{.tool = Tool::kComfyUI,
                                 .prompt = "a lighthouse\non a \"stormy\" coast, at dusk",
                                 .negative_prompt = "watermark, text",
                                 .seed = 156680208700286,
                                 .steps = 25,
                                 .width = 1024,
                                 .height = 768,
                                 .model = "sd_xl_base_1.0.safetensors",
                                 .sampler = "dpmpp_2m",
                                 .cfg = 6.5};

// A two-pass graph whose first pass is the advanced custom sampler (its settings in the
// noise, guider, sampler and sigmas nodes; both prompts through a ControlNet node, the
// width through a number node); the second pass, listed first, starts from its result.
const std::string kComfyUIAdvancedGraph = R"({
  "1": {"class_type": "KSampler", "inputs": {"seed": 7, "steps": 10, "cfg": 2, "sampler_name": "dpmpp_2m",
        "scheduler": "normal", "denoise": 0.5, "model": ["20", 0], "positive": ["26", 0],
        "negative": ["27", 0], "latent_image": ["2", 0]}},
  "2": {"class_type": "LatentUpscaleBy", "inputs": {"samples": ["30", 0], "scale_by": 1.5,
        "upscale_method": "nearest-exact"}},
  "20": {"class_type": "UNETLoader", "inputs": {"unet_name": "flux1-dev.safetensors", "weight_dtype": "default"}},
  "21": {"class_type": "RandomNoise", "inputs": {"noise_seed": 42}},
  "22": {"class_type": "KSamplerSelect", "inputs": {"sampler_name": "euler"}},
  "23": {"class_type": "BasicScheduler", "inputs": {"scheduler": "simple", "steps": 28, "denoise": 1,
         "model": ["20", 0]}},
  "24": {"class_type": "CFGGuider", "inputs": {"cfg": 3.5, "model": ["20", 0], "positive": ["28", 0],
         "negative": ["28", 1]}},
  "26": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox in snow", "clip": ["40", 0]}},
  "27": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["40", 0]}},
  "28": {"class_type": "ControlNetApplyAdvanced", "inputs": {"positive": ["26", 0], "negative": ["27", 0],
         "control_net": ["41", 0], "image": ["42", 0], "strength": 0.8}},
  "29": {"class_type": "EmptySD3LatentImage", "inputs": {"width": ["31", 0], "height": 896, "batch_size": 1}},
  "30": {"class_type": "SamplerCustomAdvanced", "inputs": {"noise": ["21", 0], "guider": ["24", 0],
         "sampler": ["22", 0], "sigmas": ["23", 0], "latent_image": ["29", 0]}},
  "31": {"class_type": "PrimitiveInt", "inputs": {"value": 1152}}
})";
// Node 30 is the pass to read, because its latent comes from the empty latent node 29, while node
// 1 starts from the upscaled result; picking node 1 would give seed 7, 10 steps and cfg 2. From
// node 30, noise leads to seed 42, sigmas to 28 steps and the guider to cfg 3.5. Both guider
// prompts link to node 28, and only the output index, 0 or 1, tells positive from negative. Width
// 1152 comes from node 31.
const ImageSettings kComfyUIAdvancedWant{.tool = Tool::kComfyUI,
                                         .prompt = "a fox in snow",
                                         .negative_prompt = "blurry",
                                         .seed = 42,
                                         .steps = 28,
                                         .width = 1152,
                                         .height = 896,
                                         .model = "flux1-dev.safetensors",
                                         .sampler = "euler",
                                         .cfg = 3.5};

// Here the model is an object, of which the "name" is wanted, and the sampler is stored under
// "scheduler". The seed is above 2147483647, so it would not survive a signed 32-bit integer.
const std::string kInvokeAIRecord = R"({"generation_mode": "txt2img", "positive_prompt": "a watercolor fox",
  "negative_prompt": "photo", "width": 768, "height": 512, "seed": 3141592653, "rand_device": "cpu",
  "cfg_scale": 7.5, "cfg_rescale_multiplier": 0, "steps": 30, "scheduler": "dpmpp_2m_k",
  "model": {"key": "a1b2", "hash": "blake3:00", "name": "Juggernaut XL v9", "base": "sdxl", "type": "main"},
  "app_version": "4.2.0"})";
const ImageSettings kInvokeAIWant{.tool = Tool::kInvokeAI,
                                  .prompt = "a watercolor fox",
                                  .negative_prompt = "photo",
                                  .seed = 3141592653,
                                  .steps = 30,
                                  .width = 768,
                                  .height = 512,
                                  .model = "Juggernaut XL v9",
                                  .sampler = "dpmpp_2m_k",
                                  .cfg = 7.5};

// In the older record the settings sit one level down, under "image", and the prompt is a list of
// weighted parts. At the top level "model" is only a general name; the expected value is the one
// in "model_weights".
const std::string kInvokeAILegacyRecord = R"({"model": "stable diffusion", "model_weights": "stable-diffusion-1.5",
  "app_id": "invoke-ai/InvokeAI", "app_version": "2.3.0", "image": {"prompt": [{"prompt": "a castle in the clouds",
  "weight": 1.0}], "steps": 50, "cfg_scale": 7.5, "threshold": 0, "perlin": 0, "height": 512, "width": 512,
  "seed": 1234, "seamless": false, "type": "txt2img", "postprocessing": null, "sampler": "k_lms", "variations": []}})";
const ImageSettings kInvokeAILegacyWant{.tool = Tool::kInvokeAI,
                                        .prompt = "a castle in the clouds",
                                        .seed = 1234,
                                        .steps = 50,
                                        .width = 512,
                                        .height = 512,
                                        .model = "stable-diffusion-1.5",
                                        .sampler = "k_lms",
                                        .cfg = 7.5};
// The Dream line used in the test describes the same picture as the legacy record but has no
// switch for a model, so that one field is cleared and the rest must agree.
ImageSettings DreamWant() {
  ImageSettings s = kInvokeAILegacyWant;
  s.model.reset();
  return s;
}

// The raw string needs its own delimiter because the Resolution value contains a closing
// parenthesis followed by a quote, which would end a plain raw string there. The value types vary
// on purpose of the format: the seed is a string, the steps are a number, and the size is one
// string, "(1152, 896)", width first.
const std::string kFooocusRecord = R"json({"Prompt": "a forest cabin", "Negative Prompt": "people",
  "Fooocus V2 Expansion": "a forest cabin, cozy", "Styles": "['Fooocus V2']", "Performance": "Speed",
  "Steps": 30, "Resolution": "(1152, 896)", "Guidance Scale": 4, "Sharpness": 2,
  "Base Model": "juggernautXL_v8Rundiffusion.safetensors", "Sampler": "dpmpp_2m_sde_gpu",
  "Scheduler": "karras", "Seed": "6789", "Version": "Fooocus v2.5.5"})json";
// The prompt is the one typed, not the longer "Fooocus V2 Expansion" text. The cfg is "Guidance
// Scale", 4, and not "Sharpness", 2.
const ImageSettings kFooocusWant{.tool = Tool::kFooocus,
                                 .prompt = "a forest cabin",
                                 .negative_prompt = "people",
                                 .seed = 6789,
                                 .steps = 30,
                                 .width = 1152,
                                 .height = 896,
                                 .model = "juggernautXL_v8Rundiffusion.safetensors",
                                 .sampler = "dpmpp_2m_sde_gpu",
                                 .cfg = 4};
// The same picture in the web UI's text form. Only the Version entry names the program, which is
// what lets the JPEG case, with no fooocus_scheme chunk beside it, still be reported as Fooocus.
const std::string kFooocusText =
    "a forest cabin\nNegative prompt: people\nSteps: 30, Sampler: DPM++ 2M SDE Karras, CFG scale: 4, "
    "Seed: 6789, Size: 1152x896, Model: juggernautXL_v8Rundiffusion, Version: Fooocus v2.5.5";
// The text form has the model without its file extension and the sampler under its display name.
// Both are expected as written: the reader does not convert names between the two forms.
ImageSettings FooocusTextWant() {
  ImageSettings s = kFooocusWant;
  s.model = "juggernautXL_v8Rundiffusion";
  s.sampler = "DPM++ 2M SDE Karras";
  return s;
}

// The cfg is "scale", 5.0; "uncond_scale" and "cfg_rescale" are near namesakes that must not be
// used. Height stands before width here, so a reader that went by position would swap 832 and
// 1216.
const std::string kNovelAIComment = R"({"prompt": "1girl, cherry blossoms", "steps": 28, "height": 1216,
  "width": 832, "scale": 5.0, "uncond_scale": 1.0, "cfg_rescale": 0.0, "seed": 2718281828, "n_samples": 1,
  "noise_schedule": "native", "sampler": "k_euler_ancestral", "uc": "lowres, bad anatomy", "version": 1})";
const ImageSettings kNovelAIWant{.tool = Tool::kNovelAI,
                                 .prompt = "1girl, cherry blossoms",
                                 .negative_prompt = "lowres, bad anatomy",
                                 .seed = 2718281828,
                                 .steps = 28,
                                 .width = 832,
                                 .height = 1216,
                                 .model = "Stable Diffusion XL C1E1DE52",
                                 .sampler = "k_euler_ancestral",
                                 .cfg = 5.0};
// The settings are spread over several chunks: the model is only in Source, while the prompt is in
// both Description and Comment. Title is there as a chunk that contributes nothing.
std::vector<std::string> NovelAIChunks() {
  return {TextChunk("Title", "AI generated image"), TextChunk("Description", "1girl, cherry blossoms"),
          TextChunk("Software", "NovelAI"), TextChunk("Source", "Stable Diffusion XL C1E1DE52"),
          TextChunk("Comment", kNovelAIComment)};
}

// Ours: every field, with the characters the text form has to quote.
const ImageSettings kOurs{.tool = Tool::kBrishka,
                          .prompt = "a \"red\" fox,\nin snow: dusk",
                          .negative_prompt = "blurry, low",
                          .seed = 42,
                          .steps = 30,
                          .width = 1024,
                          .height = 1024,
                          .model = "flux:dev, q4",
                          .sampler = "euler",
                          .cfg = 3.5};
// Takes its prompt and model from kOurs, which therefore has to be defined above and must keep
// both fields set, as they are dereferenced here.
const std::string kOurPacket =
    imaging::GenerateXMP(*kOurs.prompt, {"fox"}, *kOurs.model, "2025-06-14T15:30:12");
// What remains when the packet is the only source used: seed, steps, size, sampler, cfg and
// negative prompt are absent, not zero.
const ImageSettings kOursFromPacket{.tool = Tool::kBrishka, .prompt = kOurs.prompt, .model = kOurs.model};

// Adds the packet to a finished PNG, so text chunks given to Png() beforehand are kept beside it;
// the tests with both sources depend on that.
std::string WithOurPacket(const std::string& png) { return *imaging::EmbedMetadataPNG(png, kOurPacket); }

// Tag 0x010f is Make and 0x0110 is Model. Make comes first and holds JSON too, but with the prefix
// "workflow:", so the reader has to go by the prefix and not take the first JSON it meets.
std::string ComfyUIWebP() {
  return WebP(Exif(false, {Ascii(0x010f, "workflow:{\"nodes\": []}"), Ascii(0x0110, "prompt:" + kComfyUIGraph)},
                   {}));
}

// The first argument of Exif() and the second of UnicodeComment() choose big-endian. One row sets
// them differently, so the comment's byte order cannot be taken from the EXIF header. The row
// without an Exif header cuts off the 6 bytes "Exif\0\0", leaving the bare TIFF data. Rows that
// expect {} want a default ImageSettings: tool kNone and no fields.
TEST(ReadImageSettingsTest, ReadsWhatEachToolWritesInEachFormat) {
  // Comes straight from the encoder with no settings added, so the row using it shows that an
  // ordinary JPEG is a success with nothing found, not an error.
  const std::string plain_jpeg = *imaging::EncodeForExtension(SmallPicture(), ".jpg");
  // Used twice: as the file our packet is embedded in, and as it is, where nothing may be found.
  const std::string plain_webp = *imaging::EncodeWebPLossless(SmallPicture());
  ExpectCases({
      {"web UI, PNG tEXt", Png({TextChunk("parameters", kWebUIText)}), kWebUIWant},
      {"web UI, PNG compressed iTXt", Png({InternationalTextChunk("parameters", kWideText, true)}), kWideWant},
      {"web UI, PNG uncompressed iTXt", Png({InternationalTextChunk("parameters", kWideText, false)}), kWideWant},
      {"web UI, PNG tEXt in Latin-1", Png({TextChunk("parameters", "caf\xe9\nSteps: 5, Seed: 1, Size: 8x8")}),
       {.tool = Tool::kWebUI, .prompt = "café", .seed = 1, .steps = 5, .width = 8, .height = 8}},
      {"web UI, JPEG UNICODE big-endian",
       Jpeg(Exif(true, {}, {UserComment(UnicodeComment(kWideText, true))})), kWideWant},
      {"web UI, JPEG UNICODE little-endian in a big-endian EXIF",
       Jpeg(Exif(true, {}, {UserComment(UnicodeComment(kWebUIText, false))})), kWebUIWant},
      {"web UI, JPEG ASCII", Jpeg(Exif(false, {}, {UserComment(AsciiComment(kWebUIText))})), kWebUIWant},
      {"web UI, WebP UNICODE little-endian",
       WebP(Exif(false, {}, {UserComment(UnicodeComment(kWideText, false))})), kWideWant},
      {"web UI, WebP EXIF without its Exif header",
       WebP(Exif(true, {}, {UserComment(UnicodeComment(kWebUIText, true))}).substr(6)), kWebUIWant},
      {"stable-diffusion.cpp, PNG", Png({TextChunk("parameters", kSdCppText)}), kSdCppWant},
      {"ComfyUI, PNG", Png({TextChunk("prompt", kComfyUIGraph), TextChunk("workflow", "{\"nodes\": []}")}),
       kComfyUIWant},
      {"ComfyUI, PNG, two passes", Png({TextChunk("prompt", kComfyUIAdvancedGraph)}), kComfyUIAdvancedWant},
      {"ComfyUI, WebP", ComfyUIWebP(), kComfyUIWant},
      {"InvokeAI, PNG", Png({TextChunk("invokeai_metadata", kInvokeAIRecord)}), kInvokeAIWant},
      {"InvokeAI 2, PNG", Png({TextChunk("sd-metadata", kInvokeAILegacyRecord)}), kInvokeAILegacyWant},
      {"InvokeAI dream, PNG",
       Png({TextChunk("Dream", "\"a castle in the clouds\" -s 50 -S 1234 -W 512 -H 512 -C 7.5 -A k_lms")}),
       DreamWant()},
      {"Fooocus scheme, PNG",
       Png({TextChunk("parameters", kFooocusRecord), TextChunk("fooocus_scheme", "fooocus")}), kFooocusWant},
      {"Fooocus web UI scheme, PNG",
       Png({TextChunk("parameters", kFooocusText), TextChunk("fooocus_scheme", "a1111")}), FooocusTextWant()},
      {"Fooocus, JPEG", Jpeg(Exif(false, {}, {UserComment(AsciiComment(kFooocusText))})), FooocusTextWant()},
      {"NovelAI, PNG", Png(NovelAIChunks()), kNovelAIWant},
      {"ours, PNG with packet and text",
       WithOurPacket(Png({TextChunk("parameters", RenderWebUIText(kOurs))})), kOurs},
      {"ours, PNG with the packet only", WithOurPacket(Png()), kOursFromPacket},
      // A server's own text is a second story, not ours to mix in.
      {"ours, PNG beside stable-diffusion.cpp's text",
       WithOurPacket(Png({TextChunk("parameters", kSdCppText)})), kOursFromPacket},
      {"ours, WebP with the packet", *imaging::EmbedMetadataWebP(plain_webp, kOurPacket), kOursFromPacket},
      {"ours, JPEG text", Jpeg(Exif(false, {}, {UserComment(UnicodeComment(RenderWebUIText(kOurs), false))})),
       kOurs},
      {"nothing, PNG", Png({TextChunk("Software", "GIMP"), TextChunk("Comment", "holiday")}), {}},
      {"nothing, PNG with another program's packet",
       *imaging::EmbedMetadataPNG(Png(), R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/>)"), {}},
      {"nothing, JPEG", plain_jpeg, {}},
      {"nothing, JPEG with other EXIF", Jpeg(Exif(true, {Ascii(0x010f, "Canon")}, {})), {}},
      {"nothing, WebP", plain_webp, {}},
  });
}

// A PNG chunk ends with its 4-byte CRC, so flipping the lowest bit of the last byte spoils the
// checksum alone. Length and data stay right, and the chunks that follow can still be found.
std::string WithDamagedCrc(std::string chunk) {
  chunk.back() = static_cast<char>(chunk.back() ^ 1);
  return chunk;
}

// A JSON object nested `depth` deep in all, holding the InvokeAI prompt at the top.
std::string NestedRecord(int depth) {
  // The outer object is one level and the arrays are the other depth - 1: for 64 that is 63
  // brackets each way. `depth` must be at least 2; with 1 there would be no value after "x", and
  // the text would not be JSON.
  return R"({"positive_prompt": "deep", "x": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Each row is still a picture that reads without error; only its metadata is bad. Where another
// sound source stands beside the bad one, the row expects that source's settings, which shows that
// reading goes on past the damage.
TEST(ReadImageSettingsTest, DamagedOrOversizedMetadataCountsAsAbsent) {
  const std::string sound = TextChunk("parameters", kWebUIText);
  const std::string with_text = Png({sound});
  // 33 bytes come before the text chunk: the 8-byte signature and the header chunk of 4 length, 4
  // type, 13 data and 4 CRC bytes. Cutting 30 bytes before `text_end` removes the chunk's CRC and
  // the last 26 bytes of its text, so the chunk is incomplete.
  const std::size_t text_end = 33 + sound.size();
  const ImageSettings deep{.tool = Tool::kInvokeAI, .prompt = "deep"};
  // Nodes 11 and 12 take their text from each other, so following the links never reaches a string
  // and has to be cut off. Only the prompt is lost: seed and steps are plain values in the sampler
  // node and are still expected.
  const std::string looping_graph = R"({
    "3": {"class_type": "KSampler", "inputs": {"seed": 5, "steps": 8, "positive": ["6", 0]}},
    "6": {"class_type": "CLIPTextEncode", "inputs": {"text": ["11", 0]}},
    "11": {"class_type": "Text", "inputs": {"text": ["12", 0]}},
    "12": {"class_type": "Text", "inputs": {"text": ["11", 0]}}})";
  // In the row with two copies the damaged one says "x", so accepting it would show. The text
  // exactly at the limit is all spaces, hence no graph, and the InvokeAI record is used. The odd
  // UTF-16 comment is 5 bytes: "a", then D800, a surrogate without its partner that becomes U+FFFD
  // (EF BF BD), then one stray byte that is dropped. Strings with zero bytes inside are given
  // explicit lengths, since a plain literal would stop at the first zero.
  ExpectCases({
      {"CRC mismatch", Png({WithDamagedCrc(sound)}), {}},
      {"CRC mismatch, then a sound copy", Png({WithDamagedCrc(TextChunk("parameters", "x")), sound}), kWebUIWant},
      {"cut short in the image data", with_text.substr(0, with_text.size() - 20), kWebUIWant},
      {"cut short in the text", with_text.substr(0, text_end - 30), {}},
      {"text over the limit",
       Png({TextChunk("parameters", std::string(kMaxTextBytes + 1, 'a') + "\nSteps: 5, Seed: 1, Size: 8x8")}),
       {}},
      {"compressed text inflating over the limit",
       Png({CompressedTextChunk("parameters", std::string(kMaxTextBytes + 1, 'a'))}), {}},
      {"compressed text at the limit, beside other settings",
       Png({InternationalTextChunk("prompt", std::string(kMaxTextBytes, ' '), true),
            TextChunk("invokeai_metadata", kInvokeAIRecord)}),
       kInvokeAIWant},
      {"broken deflate stream", Png({PngChunk("zTXt", std::string("parameters\0\0", 12) + "not zlib")}), {}},
      {"keyword without its end", Png({PngChunk("tEXt", std::string(100, 'k'))}), {}},
      {"JSON at the depth limit", Png({TextChunk("invokeai_metadata", NestedRecord(kMaxJsonDepth))}), deep},
      {"JSON past the depth limit", Png({TextChunk("invokeai_metadata", NestedRecord(kMaxJsonDepth + 1))}), {}},
      {"JSON cut short", Png({TextChunk("invokeai_metadata", kInvokeAIRecord.substr(0, 50))}), {}},
      {"graph whose text links go round in a circle", Png({TextChunk("prompt", looping_graph)}),
       {.tool = Tool::kComfyUI, .seed = 5, .steps = 8}},
      {"EXIF that is not TIFF", Jpeg(std::string("Exif\0\0", 6) + "garbage that goes nowhere"), {}},
      {"UserComment UTF-16 of odd length with a lone surrogate",
       Jpeg(Exif(false, {}, {UserComment(std::string("UNICODE\0", 8) + std::string("a\0\x00\xd8x", 5))})),
       {.tool = Tool::kWebUI, .prompt = "a\xef\xbf\xbd"}},
  });
}

// These inputs must produce an error, unlike the damaged metadata above, which reads as nothing
// found. The oversized pictures announce 20000 x 20000, which is 400 million pixels. The PNG row
// has a right signature followed by zeros, so it is recognised as PNG and fails at the header
// chunk instead of as an unsupported format.
TEST(ReadImageSettingsTest, RefusesWhatItCannotReadSafely) {
  const struct {
    std::string name;
    std::string file;
    std::string error;
  } cases[] = {
      {"GIF", "GIF89a\x01\x00\x01\x00", "unsupported image format"},
      {"no image at all", "hello", "unsupported image format"},
      {"PNG without a header chunk", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'),
       "png: no header chunk"},
      {"PNG over the pixel limit", imaging::testing::PngAnnouncing(20000, 20000), "exceeds the limit"},
      {"JPEG over the pixel limit", imaging::testing::JpegAnnouncing(20000, 20000), "exceeds the limit"},
      {"WebP over the pixel limit", imaging::testing::WebPAnnouncing(20000, 20000), "exceeds the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadImageSettings(Bytes(c.file));
    // Has to be an ASSERT: the next line calls error(), which may be used only when there is no
    // value.
    ASSERT_FALSE(got.has_value());
    // Looks for a part of the message, so the wording around it, such as the actual sizes, may
    // change without breaking the test.
    EXPECT_NE(got.error().Text().find(c.error), std::string::npos) << got.error().Text();
  }
}

// Objects in this JSON library compare by keys and values, so the order of keys does not matter,
// but an extra key does: an absent field written as null would fail the second and third
// comparisons.
TEST(ReadImageSettingsTest, JsonHasTheCommandShape) {
  EXPECT_EQ(json(kOurs), json::parse(R"({"tool": "brishka", "prompt": "a \"red\" fox,\nin snow: dusk",
      "negative_prompt": "blurry, low", "seed": 42, "steps": 30, "width": 1024, "height": 1024,
      "model": "flux:dev, q4", "sampler": "euler", "cfg": 3.5})"));
  // Even with nothing found the object is not empty: "tool" is written as "none".
  EXPECT_EQ(json(ImageSettings{}), json::parse(R"({"tool": "none"})"));
  EXPECT_EQ(json(ImageSettings{.tool = Tool::kSdCpp, .seed = 7}), json::parse(R"({"tool": "sdcpp", "seed": 7})"));
}

// The fixtures hold what a standard reader finds there too, so the tests above do not
// only agree with themselves.
TEST(ReadImageSettingsTest, FixturesReadTheSameWithExiftool) {
  // The files go into a temporary directory because exiftool reads them from disk; `home` has to
  // outlive both commands.
  brishka::testing::TempHome home;
  const auto jpeg = home.path() / "webui.jpg", webp = home.path() / "comfyui.webp";
  imaging::testing::WriteAll(jpeg, Jpeg(Exif(true, {}, {UserComment(UnicodeComment(kWideText, true))})));
  imaging::testing::WriteAll(webp, ComfyUIWebP());
  // -b prints the bare value and the doubled -q silences messages and warnings, so the output can
  // be compared byte for byte. The comment is stored as big-endian UTF-16 and is expected back as
  // UTF-8. The test needs exiftool to be installed; without it the status check fails.
  auto comment = imaging::testing::RunCommand("exiftool -q -q -b -UserComment " + imaging::testing::Quote(jpeg));
  ASSERT_EQ(comment.status, 0) << comment.out;
  EXPECT_EQ(comment.out, kWideText);
  // Reads the tag that holds the graph, prefix included, which confirms that ComfyUIWebP() puts it
  // under Model.
  auto model = imaging::testing::RunCommand("exiftool -q -q -b -Model " + imaging::testing::Quote(webp));
  ASSERT_EQ(model.status, 0) << model.out;
  EXPECT_EQ(model.out, "prompt:" + kComfyUIGraph);
}

}  // namespace
}  // namespace brishka::metadata
