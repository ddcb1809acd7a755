// Reads one picture through QImageReader, as a Qt viewer or thumbnailer does: at its own size,
// or with a scaled size asked (a thumbnail of at most SIZE pixels a side, keeping the picture's
// proportions); prints its size, and saves it as PNG where asked. The desktop memory benchmark
// measures it; the package test runs it where the packages are installed.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);  // plug-ins are found through the application
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: qt_reader FILE [SIZE [OUTPUT.png]]   (SIZE 0: its own)\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const int size = argc >= 3 ? std::atoi(argv[2]) : 0;
  if (size > 0) {
    reader.setScaledSize(reader.size().scaled(size, size, Qt::KeepAspectRatio));
  }
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
    return 1;
  }
  if (argc == 4 && !image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[3]);
    return 1;
  }
  std::printf("%d x %d\n", image.width(), image.height());
  return 0;
}
