// The Qt image plug-in as Qt programs use it: through QImageReader, with the plug-in this build
// made for the Qt it is built with (QT_PLUGIN_PATH names its folder), from a file by name, from
// memory with no format given, and from a sequential device. Every picture is compared with the
// oracle's.
#include <gtest/gtest.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QTemporaryFile>
#include <vector>

#include "testing/oracle.h"
#include "testing/pac_writer.h"
#include "tests/desktop/peak_resident.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A device that gives its bytes once, in order, as a pipe or a socket does.
class Sequential : public QIODevice {
 public:
  explicit Sequential(const Bytes& bytes) : bytes_(bytes) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 size) override {
    const auto count = std::min<qint64>(size, static_cast<qint64>(bytes_.size() - at_));
    std::copy_n(bytes_.data() + at_, count, data);
    at_ += static_cast<size_t>(count);
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  qint64 bytesAvailable() const override {
    return static_cast<qint64>(bytes_.size() - at_) + QIODevice::bytesAvailable();
  }

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

QByteArray Array(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The image's RGB rows top first.
Bytes RgbOf(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  Bytes rows;
  for (int y = 0; y < rgb.height(); ++y) {
    rows.insert(rows.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
  }
  return rows;
}

TEST(QtReader, ReadsThePicturesOfTheOracleFromAFileMemoryAndASequentialDevice) {
  for (const Bytes& file : pac_writer::PicturesToShow()) {
    const Bytes expected = *oracle::ExpectedRgb(file);
    const oracle::Dimensions size = *oracle::DimensionsOf(file.data(), file.size());
    QTemporaryFile named(QDir::tempPath() + "/XXXXXX.pac");
    ASSERT_TRUE(named.open());
    named.write(Array(file));
    named.close();
    QImageReader by_name(named.fileName());
    QByteArray memory = Array(file);
    QBuffer buffer(&memory);
    buffer.open(QIODevice::ReadOnly);
    QImageReader from_memory(&buffer);  // no format given: the plug-in knows it by its content
    Sequential pipe(file);
    QImageReader from_pipe(&pipe, "pac");
    for (QImageReader* reader : {&by_name, &from_memory, &from_pipe}) {
      EXPECT_EQ(reader->size(), QSize(size.width, size.height)) << "before reading";
      const QImage image = reader->read();
      ASSERT_FALSE(image.isNull()) << reader->errorString().toStdString();
      EXPECT_EQ(image.size(), QSize(size.width, size.height));
      EXPECT_EQ(RgbOf(image), expected) << file.size() << " bytes";
    }
  }
}

// A thumbnail's smaller size is decoded as the rows come, each pixel its box's average.
TEST(QtReader, ReducesThePictureToTheScaledSizeAsked) {
  const Bytes picture = pac_writer::EncodePatternedPac(37, 23);
  const Bytes cut =
      pac_writer::CutTo(picture, oracle::kPixelAreaOffset + 12 * oracle::RowStride(37) + 50);
  const struct {
    const Bytes& file;
    QSize asked;
  } cases[] = {{picture, {10, 7}}, {picture, {1, 1}}, {picture, {37, 5}}, {cut, {10, 7}}};
  for (const auto& c : cases) {
    const oracle::Dimensions size = *oracle::DimensionsOf(c.file.data(), c.file.size());
    Sequential pipe(c.file);
    QImageReader reader(&pipe, "pac");
    reader.setScaledSize(c.asked);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), c.asked);
    EXPECT_EQ(RgbOf(image), oracle::ReducedRgb(*oracle::ExpectedRgb(c.file), size, c.asked.width(),
                                               c.asked.height()))
        << c.asked.width() << " x " << c.asked.height() << " of " << c.file.size() << " bytes";
  }
  QByteArray memory = Array(picture);
  QBuffer buffer(&memory);
  buffer.open(QIODevice::ReadOnly);
  QImageReader larger(&buffer, "pac");
  larger.setScaledSize(QSize(74, 46));
  EXPECT_EQ(larger.read().size(), QSize(74, 46));
}

// A header that claims 20000 x 20000 pixels (1.2 GB) and brings one costs what it holds: the rows
// it lacks are zeroed pages never touched. Qt 6 refuses such a picture under its allocation limit.
TEST(QtReader, SpendsNoMemoryOnRowsTheFileLacks) {
  const Bytes header = pac_writer::CutTo(
      pac_writer::WithDimensions(pac_writer::EncodePatternedPac(4, 4), 20000, 20000),
      oracle::kPixelAreaOffset + 3);
  QByteArray memory = Array(header);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QBuffer limited(&memory);
  limited.open(QIODevice::ReadOnly);
  EXPECT_TRUE(QImageReader(&limited, "pac").read().isNull()) << "beyond the allocation limit";
  QImageReader::setAllocationLimit(0);
#endif
  const size_t before = PeakResident();
  QBuffer buffer(&memory);
  buffer.open(QIODevice::ReadOnly);
  const QImage image = QImageReader(&buffer, "pac").read();
  ASSERT_EQ(image.size(), QSize(20000, 20000));
  EXPECT_EQ(qRed(image.pixel(0, 0)), header.back());
  EXPECT_LT(PeakResident() - before, size_t{64} << 20);
}

TEST(QtReader, TellsAPictureByItsContentWithoutMovingTheDevice) {
  QByteArray picture = Array(pac_writer::EncodePatternedPac(4, 4));
  QByteArray text("function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
  QBuffer pac_buffer(&picture), text_buffer(&text);
  pac_buffer.open(QIODevice::ReadOnly);
  text_buffer.open(QIODevice::ReadOnly);
  EXPECT_EQ(QImageReader::imageFormat(&pac_buffer), QByteArray("pac"));
  EXPECT_EQ(pac_buffer.pos(), 0);
  EXPECT_NE(QImageReader::imageFormat(&text_buffer), QByteArray("pac"));
  EXPECT_EQ(text_buffer.pos(), 0);
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-lumivar-pac"));
}

// KDE's programs type files through QMimeDatabase, from this build's MIME type (XDG_DATA_DIRS): a
// .pac file is a PAC picture only where its content says so.
TEST(QtReader, TypesAPacFileAsAPictureByItsContentAlone) {
  const Bytes picture = pac_writer::EncodePatternedPac(4, 4);
  const std::string script = "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n";
  std::string long_comment;
  for (int i = 0; i < 300; ++i) {
    long_comment += "// a comment line\n";
  }
  const struct {
    const char* what;
    QByteArray content;
    const char* type;
  } cases[] = {
      {"a picture", Array(picture), "image/x-lumivar-pac"},
      {"a picture cut after its header", Array(pac_writer::CutTo(picture, 40)),
       "image/x-lumivar-pac"},
      {"a proxy script", QByteArray::fromStdString(script), "application/x-ns-proxy-autoconfig"},
      {"a script after a long comment", QByteArray::fromStdString(long_comment + script),
       "application/x-ns-proxy-autoconfig"},
      {"zeros", QByteArray(4096, '\0'), "application/x-ns-proxy-autoconfig"},
      {"a picture cut within its header", Array(pac_writer::CutTo(picture, 20)),
       "application/x-ns-proxy-autoconfig"},
  };
  for (const auto& c : cases) {
    QTemporaryFile file(QDir::tempPath() + "/XXXXXX.pac");
    ASSERT_TRUE(file.open());
    file.write(c.content);
    file.close();
    EXPECT_EQ(QMimeDatabase().mimeTypeForFile(file.fileName()).name().toStdString(), c.type)
        << c.what;
  }
}

TEST(QtReader, ReadsNothingFromAFileItCannotShow) {
  const Bytes picture = pac_writer::EncodePatternedPac(4, 4);
  const Bytes files[] = {
      pac_writer::CutTo(picture, 20),
      pac_writer::WithDimensions(picture, 0xFFFFFFFF, 4),
      pac_writer::WithDimensions(picture, 65536, 65536),
      pac_writer::WithDimensions(picture, 0, 4),
  };
  for (const Bytes& file : files) {
    QByteArray memory = Array(file);
    QBuffer buffer(&memory);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "pac");
    EXPECT_TRUE(reader.read().isNull()) << file.size() << " bytes";
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);  // plug-ins are found through the application
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
