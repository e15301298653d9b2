#pragma once

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace morvalen::test {

// Bytes of every value, the same for the same seed: an upload that is no kind of text.
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline QByteArray sha256(std::string_view bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex();
}

// An image of that size in that format ("PNG", "JPEG", "GIF", "WEBP"), drawn so it is not
// one colour.
inline std::string imageBytes(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x60, 0xa0));
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(0xe0, 0x80, 0x20));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) throw std::runtime_error(std::string("cannot write ") + format);
    return bytes.toStdString();
}

// A GIF of that size in one colour: Qt reads GIF but does not write it. The LZW codes stay
// three bits wide: a clear code after every two pixels keeps the table from growing.
inline std::string gifBytes(int width, int height) {
    std::string gif = "GIF89a";
    const auto word = [&](int value) {
        gif += static_cast<char>(value & 0xff);
        gif += static_cast<char>(value >> 8);
    };
    word(width);
    word(height);
    gif += std::string("\x80\x00\x00", 3);          // a global table of two colours
    gif += std::string("\x20\x60\xa0\xff\xff\xff", 6);
    gif += ',';
    word(0);
    word(0);
    word(width);
    word(height);
    gif += '\0';
    gif += '\x02';  // the smallest code size: codes start three bits wide
    std::string data;
    unsigned bits = 0;
    int count = 0;
    const auto code = [&](unsigned value) {
        bits |= value << count;
        count += 3;
        while (count >= 8) {
            data += static_cast<char>(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    constexpr unsigned clear = 4;
    constexpr unsigned end = 5;
    for (int pixel = 0; pixel < width * height; ++pixel) {
        if (pixel % 2 == 0) code(clear);
        code(0);
    }
    code(end);
    if (count > 0) data += static_cast<char>(bits & 0xff);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    gif += '\0';
    gif += ';';
    return gif;
}

// The bytes as one gzip member.
inline std::string gzipped(const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace morvalen::test
