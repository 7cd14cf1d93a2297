// The benchmark's yardstick: about the least a Qt 6 Widgets program that also
// uses GStreamer does at start-up. It initialises GStreamer and shows one
// empty window the size of motion-demo's splash, then idles.
#include <QApplication>
#include <QWidget>
#include <gst/gst.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("motion-demo baseline"));
    window.resize(244, 189);
    window.show();
    return app.exec();
}
