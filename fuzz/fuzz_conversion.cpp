// The conversion library on whole files of any bytes: the first byte picks the name the file is
// found under (".dc2" or ".kdc", its lowest bit) and the DC120 picture (developed or classic, its
// next bit), the rest is the file. What identify() takes for a camera file is
// converted; beyond "no crash, no undefined behaviour", the library keeps its promises: the kind
// it names is never refused as the wrong kind, a refusal has a reason and no picture, a picture
// has its camera's shape, and every encoder gives a whole file of the size its format fixes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "conversion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Any bytes as a picture's first bytes, where a run looks for the camera file it records.
    if (const auto source = conversion::recorded_source(std::span(data, size)))
        FUZZ_CHECK(source->size() < size, "a record longer than the bytes it came from");
    const char* name = (data[0] & 1) != 0 ? "card/PIC.KDC" : "card/pic.dc2";
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    const conversion::Identity identity = conversion::identify(
        name, file.size(), file.first(std::min(file.size(), conversion::identity_bytes(name))));
    FUZZ_CHECK(identity.verdict == conversion::Verdict::convert || !identity.reason.empty(),
               "a file left alone without a reason");
    if (identity.verdict != conversion::Verdict::convert) return 0;

    conversion::Workspace space;
    conversion::Settings settings;
    const bool classic = (data[0] & 2) != 0;
    if (classic) settings.dc120 = conversion::Dc120Picture::classic;
    const conversion::Converted done = conversion::convert(identity.kind, file, settings, space);
    if (!done.ok()) {
        FUZZ_CHECK(done.refusal != conversion::Refusal::wrong_kind, "identified, then refused as another kind");
        FUZZ_CHECK(!done.reason.empty() && done.picture.rgb.empty(), "a refusal without a reason, or with a picture");
        return 0;
    }
    const bool dc20 = identity.kind == conversion::CameraKind::dc20;
    const bool radc = identity.kind == conversion::CameraKind::dc50 || identity.kind == conversion::CameraKind::dc40;
    const int width = dc20 ? 496 : radc ? 756 : classic ? 1272 : 1280, height = dc20 ? 375 : radc ? 504 : classic ? 976 : 960;
    FUZZ_CHECK(done.picture.width == width && done.picture.height == height, "picture shape");
    FUZZ_CHECK(done.picture.rgb.size() == std::size_t(width) * height * 3, "picture bytes");
    std::vector<std::uint8_t> out;
    conversion::encode_targa(done.picture, out);
    FUZZ_CHECK(out.size() == 18 + done.picture.rgb.size(), "Targa size");
    conversion::encode_bmp(done.picture, out);
    FUZZ_CHECK(out.size() == 54 + done.picture.rgb.size(), "BMP size");  // rows of 1488, 3816 and 3840 bytes
    if (conversion::png_available()) {
        FUZZ_CHECK(conversion::encode_png(done, out), "PNG encoding");
        FUZZ_CHECK(out.size() > 57 && out[1] == 'P' && out[out.size() - 8] == 'I', "whole PNG file");
        FUZZ_CHECK(conversion::recorded_source(out) == done.source, "the PNG's record of its camera file");
    }
    return 0;
}
