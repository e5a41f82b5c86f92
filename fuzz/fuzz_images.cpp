// Picture decoding of arbitrary bytes (an entry's content in a preview): TGA and BMP each either
// refuse the bytes with a reason or give a picture whose pixels fill exactly its size, within the
// limit, with facts that describe it; and the same bytes decode to the same picture again.
#include <cstdint>
#include <string>

#include "browse/image.h"
#include "fuzz/fuzz_support.h"

namespace {

using rpq::fuzz::Fail;
using Decoder = bool (*)(const uint8_t*, size_t, rpq::RgbaImage&, rpq::ImageFacts&, std::string*);

void Check(const char* format, Decoder decode, const uint8_t* data, size_t size) {
    rpq::RgbaImage image;
    rpq::ImageFacts facts;
    std::string why;
    const std::string name = format;
    if (!decode(data, size, image, facts, &why)) {
        if (why.empty())
            Fail(name + ": a refusal without a reason");
        return;
    }
    if (!why.empty())
        Fail(name + ": a picture decoded with a reason to refuse it");
    if (image.Width <= 0 || image.Height <= 0)
        Fail(name + ": a picture without pixels");
    const int64_t pixels = int64_t(image.Width) * image.Height;
    if (pixels > rpq::kMaxImagePixels)
        Fail(name + ": a picture past the limit");
    if (image.Pixels.size() != static_cast<size_t>(pixels) * 4)
        Fail(name + ": the pixels do not fill the picture");
    if (facts.Format != name || facts.Width != image.Width || facts.Height != image.Height)
        Fail(name + ": the facts do not describe the picture");
    rpq::RgbaImage again;
    rpq::ImageFacts againFacts;
    if (!decode(data, size, again, againFacts, nullptr) || again.Pixels != image.Pixels)
        Fail(name + ": the same bytes decode differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check("TGA", rpq::DecodeTga, data, size);
    Check("BMP", rpq::DecodeBmp, data, size);
    return 0;
}
