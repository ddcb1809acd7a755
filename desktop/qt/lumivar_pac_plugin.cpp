// The Qt image plug-in of PAC pictures, through which QImageReader (and every Qt viewer: Gwenview,
// LXImage-Qt, Dolphin's thumbnails) reads them, built for Qt 5 and for Qt 6 from this source. It
// tells a PAC file by its content alone, peeking without moving the device, gives the picture's
// size before reading it, and reads from a file or a sequential device alike, a row at a time.
// Asked for a smaller size (a thumbnail), it reduces the rows as they come. The picture starts as
// zeroed pages that no row the file lacks ever touches, so a file cut short costs the memory of
// what it holds and reads as black rows, as the plug-in loads it.
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QSize>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "format/pac_format.h"
#include "format/row_reducer.h"

namespace {

// How much of a row is read from the device at once: a row is as long as its header claims, and
// is held only as far as the file's bytes come.
constexpr qint64 kReadStep = 1 << 16;

// A picture's size and how its rows are cut.
struct Showable {
  pac::PacDimensions dimensions;
  pac::PixelAreaLayout layout;
};

// The picture the header describes, where it is a PAC picture that can be shown.
std::optional<Showable> ShowablePicture(const QByteArray& header) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(header.constData());
  const auto size = static_cast<size_t>(header.size());
  if (size < pac::kDimensionsEnd || !pac::IsPacSignature(bytes, size)) {
    return std::nullopt;
  }
  const pac::PacDimensions dimensions = pac::ReadPacDimensions(bytes);
  const std::optional<pac::PixelAreaLayout> layout = pac::ComputePixelAreaLayout(dimensions);
  if (!layout || dimensions.width == 0 || dimensions.height == 0) {
    return std::nullopt;
  }
  return Showable{dimensions, *layout};
}

// Whether Qt allows a picture of this many bytes: Qt 6 sets a limit on what one image may take
// (QImageReader::allocationLimit, in megabytes, 0 for none); Qt 5 has none.
bool WithinAllocationLimit(qint64 bytes) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const qint64 limit = QImageReader::allocationLimit();
  return limit == 0 || bytes <= (limit << 20);
#else
  static_cast<void>(bytes);
  return true;
#endif
}

// A black picture of this size whose pages stay untouched until rows are written to them (a
// QImage of its own would start as memory that black rows would have to fill); null where Qt
// allows no such picture or the memory is lacking.
QImage BlackImage(int32_t width, int32_t height) {
  const std::optional<pac::PixelAreaLayout> layout = pac::ComputePixelAreaLayout({width, height});
  if (!layout || !WithinAllocationLimit(layout->size)) {
    return QImage();
  }
  void* pixels = std::calloc(static_cast<size_t>(layout->size), 1);
  if (pixels == nullptr) {
    return QImage();
  }
  QImage image(static_cast<uchar*>(pixels), width, height, layout->row_stride,
               QImage::Format_RGB888, std::free, pixels);
  if (image.isNull()) {
    std::free(pixels);
  }
  return image;
}

// Reads up to size bytes into row, which grows only as bytes come; fewer where the device ends.
void ReadRow(QIODevice& device, size_t size, std::vector<uint8_t>& row) {
  row.clear();
  while (row.size() < size) {
    const QByteArray step =
        device.read(static_cast<qint64>(std::min<size_t>(size - row.size(), kReadStep)));
    if (step.isEmpty()) {
      return;
    }
    row.insert(row.end(), step.constData(), step.constData() + step.size());
  }
}

class PacHandler : public QImageIOHandler {
 public:
  // Whether the device holds a PAC picture, judged by its first bytes, which stay unread.
  static bool CanRead(QIODevice* device) {
    if (device == nullptr) {
      return false;
    }
    const QByteArray head = device->peek(static_cast<qint64>(pac::kSignatureOffset + 2));
    return pac::IsPacSignature(reinterpret_cast<const uint8_t*>(head.constData()),
                               static_cast<size_t>(head.size()));
  }

  bool canRead() const override {
    if (!CanRead(device())) {
      return false;
    }
    setFormat("pac");
    return true;
  }

  bool read(QImage* image) override {
    const std::optional<Showable> showable =
        ShowablePicture(device()->read(static_cast<qint64>(pac::kPixelAreaOffset)));
    if (!showable) {
      return false;
    }
    const pac::PacDimensions& size = showable->dimensions;
    const QSize asked = scaled_size_.isValid() ? scaled_size_ : QSize(size.width, size.height);
    const bool reduced = pac::IsReduction(size, asked.width(), asked.height());
    QImage picture =
        reduced ? BlackImage(asked.width(), asked.height()) : BlackImage(size.width, size.height);
    if (picture.isNull()) {
      return false;
    }
    ReadRows(*showable, reduced ? &asked : nullptr, picture);
    *image = reduced || asked == picture.size()
                 ? picture
                 : picture.scaled(asked, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return true;
  }

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ScaledSize;
  }

  // The size, from the header, before the picture is read.
  QVariant option(ImageOption option) const override {
    if (option == ScaledSize) {
      return scaled_size_;
    }
    if (option != Size || device() == nullptr) {
      return QVariant();
    }
    const std::optional<Showable> showable =
        ShowablePicture(device()->peek(static_cast<qint64>(pac::kDimensionsEnd)));
    return showable ? QVariant(QSize(showable->dimensions.width, showable->dimensions.height))
                    : QVariant();
  }

  void setOption(ImageOption option, const QVariant& value) override {
    if (option == ScaledSize) {
      scaled_size_ = value.toSize();
    }
  }

 private:
  // Reads the stored rows into the picture, at its size or reduced to it, until the file ends.
  void ReadRows(const Showable& showable, const QSize* reduced_to, QImage& picture) {
    const pac::PacDimensions& size = showable.dimensions;
    std::optional<pac::RowReducer> reducer;
    std::vector<uint64_t> sums;
    if (reduced_to != nullptr) {
      sums.resize(pac::ReductionSums(reduced_to->width()));
      reducer.emplace(size, reduced_to->width(), reduced_to->height(), sums.data());
    }
    const auto stride = static_cast<size_t>(showable.layout.row_stride);
    std::vector<uint8_t> row;
    for (int32_t y = 0; y < size.height; ++y) {
      ReadRow(*device(), stride, row);
      if (row.empty()) {
        break;  // the rows the file lacks stay black
      }
      if (reducer) {
        reducer->AddRow(row.data(), row.size(), picture.scanLine(reducer->next_row()));
      } else {
        pac::CopyRowAsRgb(row.data(), row.size(), size.width, picture.scanLine(y));
      }
      if (row.size() < stride) {
        break;
      }
    }
    if (reducer && reducer->next_row() < picture.height()) {
      reducer->FinishRow(picture.scanLine(reducer->next_row()));
    }
  }

  QSize scaled_size_;
};

class PacPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "lumivar_pac.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "pac") {
      return CanRead;
    }
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) {
      return Capabilities();
    }
    return PacHandler::CanRead(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new PacHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("pac") : format);
    return handler;
  }
};

}  // namespace

#include "lumivar_pac_plugin.moc"
