// Viewport repaint time and fidelity against the naive repaint, in one run.
//
//   bench_viewport [--mosaic PNG] [--scale S] [--runs N]
//
// A 7200 × 7200 print (fine 3-pixel stripes, then a real mosaic read from PNG, or a synthetic
// one without --mosaic) is shown in a 1200 × 900 viewport at "Fit", at "25%" and at "100%"
// scrolled to the middle, at device pixel ratio S (default 1; sets QT_SCALE_FACTOR). For each view:
//   - repaint: the median time of N repaints of the viewport (default 30), and of the naive
//     repaint, one smooth QPainter::drawImage of the whole print into the same area;
//   - fidelity: the mean absolute difference (0–255 levels, RGB) of each picture from an
//     area-averaged reduction of the print to the same scale (QImage::scaled, smooth).
// Runs headless on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Writes nothing.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QWidget>

#include "preview/MosaicDocumentView.h"
#include "preview/MosaicScrollView.h"
#include "preview/MosaicViewport.h"
#include "workspace/MosaicZoom.h"

using namespace quorvel;

namespace {

constexpr int printSide = 7200;
const QSize area(1200, 900);

QImage stripes() {
    QImage image(printSide, printSide, QImage::Format_RGBX8888);
    for (int y = 0; y < printSide; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < printSide; ++x) row[x] = (x / 3) % 2 ? 0xffffffffu : 0xff000000u;
    }
    return image;
}

// 60 × 60 cells, each a photo-like mix of a colour gradient and fine noise.
QImage syntheticMosaic() {
    QImage image(printSide, printSide, QImage::Format_RGBX8888);
    std::mt19937 random(7);
    const int cell = printSide / 60;
    for (int cy = 0; cy < 60; ++cy) {
        for (int cx = 0; cx < 60; ++cx) {
            const int r0 = random() % 256, g0 = random() % 256, b0 = random() % 256;
            const int r1 = random() % 256, g1 = random() % 256, b1 = random() % 256;
            for (int y = 0; y < cell; ++y) {
                std::uint8_t* row = image.scanLine(cy * cell + y) + 4 * cx * cell;
                for (int x = 0; x < cell; ++x) {
                    const double t = double(x + y) / (2 * cell);
                    const int noise = int(random() % 61) - 30;
                    auto mix = [&](int a, int b) {
                        return std::uint8_t(std::clamp(int(a + (b - a) * t) + noise, 0, 255));
                    };
                    row[4 * x] = mix(r0, r1);
                    row[4 * x + 1] = mix(g0, g1);
                    row[4 * x + 2] = mix(b0, b1);
                    row[4 * x + 3] = 255;
                }
            }
        }
    }
    return image;
}

double meanDifference(const QImage& a, const QImage& b, const QRect& rect) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    qint64 count = 0;
    for (int row = rect.top(); row <= rect.bottom(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = rect.left(); col <= rect.right(); ++col) {
            sum += std::abs(qRed(p[col]) - qRed(q[col])) +
                   std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
            count += 3;
        }
    }
    return count ? sum / count : 0;
}

/// The naive repaint: the whole print drawn smoothly into the document's rectangle.
class NaiveView : public QWidget {
  public:
    QImage print;
    QRectF document;  // where the whole print lies, in widget coordinates

    NaiveView() {
        setBackgroundRole(QPalette::Window);
        setAutoFillBackground(true);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(document, print);
    }
};

double medianRepaint(QWidget* widget, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        widget->repaint();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void measure(const char* name, const QImage& print, int runs) {
    MosaicViewport view;
    view.resize(area);
    view.show();
    NaiveView naive;
    naive.print = print;
    naive.resize(area);
    naive.show();
    QCoreApplication::processEvents();
    MosaicScrollView* scroll = view.scrollView();
    const QSizeF canvas(print.size());

    QElapsedTimer pyramid;
    pyramid.start();
    view.setInputs({print, canvas, {}, false, MosaicZoom::fit});
    while (scroll->documentView()->busy()) QCoreApplication::processEvents();
    std::printf("viewport %s: halvings of %dx%d made in %.1f ms on a pool thread\n", name,
                print.width(), print.height(), pyramid.nsecsElapsed() / 1e6);

    for (const MosaicZoom choice :
         {MosaicZoom::fit, MosaicZoom::percent25, MosaicZoom::percent100}) {
        const QByteArray title = MosaicZooms::title(choice).toLatin1();
        const char* zoom = title.constData();
        view.setInputs({print, canvas, {}, false, choice});
        // Scroll bars settle, halvings and renditions arrive.
        QCoreApplication::processEvents();
        scroll->viewport()->repaint();
        while (scroll->documentView()->busy()) QCoreApplication::processEvents();
        const double m = scroll->magnification();
        const QPointF origin = scroll->documentOrigin();
        QWidget* viewport = scroll->viewport();
        naive.resize(viewport->size());
        naive.document = QRectF(origin, canvas * m);
        QCoreApplication::processEvents();

        const double ours = medianRepaint(viewport, runs);
        const double reference = medianRepaint(&naive, runs);

        const QImage oursPixels = viewport->grab().toImage();
        const QImage naivePixels = naive.grab().toImage();
        const double dpr = oursPixels.devicePixelRatio();
        const double k = m * dpr;
        const QPoint corner(qRound(origin.x() * dpr), qRound(origin.y() * dpr));
        // The area-averaged reduction of the whole print at the view's scale, placed where the
        // document lies.
        const QImage reduced =
            k == 1 ? print
                   : print.scaled(qRound(print.width() * k), qRound(print.height() * k),
                                  Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage expected(oursPixels.size(), QImage::Format_RGB32);
        expected.fill(Qt::black);
        {
            QPainter painter(&expected);
            painter.drawImage(corner, reduced);
        }
        QRect compared = QRect(corner, reduced.size()).intersected(oursPixels.rect());
        compared.adjust(1, 1, -1, -1);
        const double fidelityOurs = meanDifference(oursPixels, expected, compared);
        const double fidelityNaive = meanDifference(naivePixels, expected, compared);

        std::printf(
            "viewport %s %s, device pixel ratio %g: magnification %.4f, repaint %.2f ms, "
            "naive %.2f ms; difference from an area-averaged reduction %.2f levels, "
            "naive %.2f (goal <= 2)\n",
            name, zoom, dpr, m, ours, reference, fidelityOurs, fidelityNaive);
        std::printf("RATIO viewport-repaint-%s-%s-x%g %.3f (goal <= 1, and under 16 ms)\n", name,
                    zoom, dpr, ours / reference);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* mosaic = nullptr;
    const char* scale = nullptr;
    int runs = 30;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mosaic") && i + 1 < argc) {
            mosaic = argv[++i];
        } else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
            scale = argv[++i];
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_viewport [--mosaic PNG] [--scale S] [--runs N]\n");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (scale) qputenv("QT_SCALE_FACTOR", scale);
    QApplication app(argc, argv);

    measure("stripes", stripes(), runs);
    QImage print;
    if (mosaic) {
        QImageReader reader(QString::fromLocal8Bit(mosaic));
        reader.setAllocationLimit(1024);
        print = reader.read().convertToFormat(QImage::Format_RGBX8888);
        if (print.isNull()) {
            std::fprintf(stderr, "cannot read %s: %s\n", mosaic, qPrintable(reader.errorString()));
            return 1;
        }
        measure("mosaic", print, runs);
    } else {
        measure("synthetic-mosaic", syntheticMosaic(), runs);
    }
    return 0;
}
