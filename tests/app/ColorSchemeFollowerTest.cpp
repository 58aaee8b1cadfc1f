// The application's palette on a dark desktop, fed what the desktop says: the dark palette
// comes and goes with it and keeps every text readable, and the prominent button keeps its
// text's contrast on either palette.

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QtTest>

#include "app/ColorSchemeFollower_p.h"
#include "style/Colors.h"

using namespace quorvel;

class ColorSchemeFollowerTest : public QObject {
    Q_OBJECT

    QPalette light_;

  private slots:
    void initTestCase() {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        light_ = QApplication::palette();
        QVERIFY(light_.color(QPalette::Window).lightnessF() > 0.5);
    }

    void followsTheDesktop() {
        bool dark = true;
        {
            ColorSchemeFollower follower([&] { return dark; });
            QVERIFY(follower.appliesDark());
            QCOMPARE(QApplication::palette().color(QPalette::Window),
                     style::darkPalette().color(QPalette::Window));
            // The desktop changes its mind, and again.
            dark = false;
            follower.update();
            QVERIFY(!follower.appliesDark());
            QCOMPARE(QApplication::palette(), light_);
            dark = true;
            follower.update();
            QVERIFY(follower.appliesDark());
        }
        // Gone: the palette Qt chose is back.
        QCOMPARE(QApplication::palette(), light_);

        // A palette made dark by the desktop's own theme stays as it is.
        QPalette theirs = light_;
        theirs.setColor(QPalette::Window, QColor(20, 30, 40));
        QApplication::setPalette(theirs);
        {
            ColorSchemeFollower follower([] { return true; });
            QVERIFY(!follower.appliesDark());
            QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(20, 30, 40));
        }
        QApplication::setPalette(light_);
    }

    void everyTextReadable_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void everyTextReadable() {
        QFETCH(bool, dark);
        const QPalette p = dark ? style::darkPalette() : light_;
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const auto ratio = [&](QPalette::ColorRole text, QPalette::ColorRole back) {
                return style::contrast(p.color(group, text), p.color(group, back));
            };
            if (dark) {
                QVERIFY(ratio(QPalette::WindowText, QPalette::Window) >= 7);
                QVERIFY(ratio(QPalette::Text, QPalette::Base) >= 7);
                QVERIFY(ratio(QPalette::ButtonText, QPalette::Button) >= 7);
                QVERIFY(ratio(QPalette::PlaceholderText, QPalette::Window) >= 4.5);
                QVERIFY(ratio(QPalette::ToolTipText, QPalette::ToolTipBase) >= 7);
                QVERIFY(ratio(QPalette::Link, QPalette::Window) >= 4.5);
                // The orange outlines stand out from the dark window.
                QVERIFY(style::contrast(style::orange(p), p.color(group, QPalette::Window)) >= 3);
            }
            // Accent-coloured text on the window, and the prominent button's text, on either
            // palette.
            QVERIFY(style::contrast(style::accentText(p, group),
                                    p.color(group, QPalette::Window)) >= style::accentContrast);
            const style::AccentColors accent = style::accent(p, group);
            QVERIFY2(style::contrast(accent.fill, accent.text) >= style::accentContrast,
                     qPrintable(accent.fill.name()));
        }
    }

    void accentContrastOnAnyHighlight_data() {
        QTest::addColumn<QColor>("highlight");
        QTest::addColumn<QColor>("text");
        QTest::newRow("light blue, white text") << QColor(92, 170, 220) << QColor(Qt::white);
        QTest::newRow("yellow, white text") << QColor(255, 220, 0) << QColor(Qt::white);
        QTest::newRow("dark blue, black text") << QColor(10, 20, 90) << QColor(Qt::black);
        QTest::newRow("grey text") << QColor(128, 128, 128) << QColor(128, 128, 128);
        QTest::newRow("already fine") << QColor(0, 60, 120) << QColor(Qt::white);
    }

    void accentContrastOnAnyHighlight() {
        QFETCH(QColor, highlight);
        QFETCH(QColor, text);
        QPalette p = light_;
        p.setColor(QPalette::Highlight, highlight);
        p.setColor(QPalette::HighlightedText, text);
        const style::AccentColors accent = style::accent(p);
        QVERIFY2(style::contrast(accent.fill, accent.text) >= style::accentContrast,
                 qPrintable(accent.fill.name() + QLatin1Char(' ') + accent.text.name()));
        // The hue stays where the text allowed it.
        if (text != QColor(128, 128, 128)) QCOMPARE(accent.text, text);
        if (style::contrast(highlight, text) >= style::accentContrast)
            QCOMPARE(accent.fill, highlight);
    }
};

QTEST_MAIN(ColorSchemeFollowerTest)
#include "ColorSchemeFollowerTest.moc"
