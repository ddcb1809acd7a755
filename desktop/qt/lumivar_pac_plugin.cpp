// The Qt image plug-in of PAC pictures, through which QImageReader (and every Qt viewer: Gwenview,
// LXImage-Qt, Dolphin's thumbnails) reads them. It tells a PAC file by its content alone, peeking
// without moving the device, gives the picture's size before reading it, and reads from a file or
// a sequential device alike; a file cut short is completed with black rows, as the plug-in loads
// it.
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>
#include <QVariant>
#include <algorithm>
#include <optional>

#include "format/pac_format.h"

namespace {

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
    const QByteArray file = device()->readAll();  // a sequential device gives it as it comes
    const std::optional<Showable> showable = ShowablePicture(file);
    if (!showable) {
      return false;
    }
    const pac::PacDimensions& size = showable->dimensions;
    QImage picture(size.width, size.height, QImage::Format_RGB888);
    if (picture.isNull()) {
      return false;  // not enough memory
    }
    const auto stride = static_cast<size_t>(showable->layout.row_stride);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.constData());
    const auto held = static_cast<size_t>(file.size());
    for (int y = 0; y < size.height; ++y) {
      const size_t at = pac::kPixelAreaOffset + stride * static_cast<size_t>(y);
      const size_t available = at < held ? std::min(stride, held - at) : 0;
      pac::CopyRowAsRgb(bytes + std::min(at, held), available, size.width, picture.scanLine(y));
    }
    *image = picture;
    return true;
  }

  bool supportsOption(ImageOption option) const override { return option == Size; }

  // The size, from the header, before the picture is read.
  QVariant option(ImageOption option) const override {
    if (option != Size || device() == nullptr) {
      return QVariant();
    }
    const std::optional<Showable> showable =
        ShowablePicture(device()->peek(static_cast<qint64>(pac::kDimensionsEnd)));
    return showable ? QVariant(QSize(showable->dimensions.width, showable->dimensions.height))
                    : QVariant();
  }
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
