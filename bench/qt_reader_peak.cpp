// Reads one picture through QImageReader, as a Qt viewer or thumbnailer does, for the desktop
// memory benchmark: at its own size, or with a scaled size asked (a thumbnail of at most SIZE
// pixels a side, keeping the picture's proportions).
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);  // plug-ins are found through the application
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qt_reader_peak FILE [SIZE]\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  if (argc == 3) {
    reader.setScaledSize(reader.size().scaled(std::atoi(argv[2]), std::atoi(argv[2]),
                                              Qt::KeepAspectRatio));
  }
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
    return 1;
  }
  std::printf("%d x %d\n", image.width(), image.height());
  return 0;
}
