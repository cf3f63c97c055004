// Saves what the X display shows as a PNG, and fails when the screen holds too few colours to
// be a drawn window (an empty virtual display is one colour).
//   screen_grab FILE.png

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (!image.save(argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    std::printf("%s: %dx%d, %lld colours\n", argv[1], image.width(), image.height(),
                static_cast<long long>(colours.size()));
    return colours.size() >= 16 ? 0 : 1;
}
