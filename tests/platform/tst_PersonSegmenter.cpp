#include "platform/segmentation/ModelSegmenter.h"
#include "platform/segmentation/SegmentationNetwork.h"
#include "platform/segmentation/TfliteModel.h"

#include "PersonPicture.h"
#include "SyntheticPerson.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

using platform::ModelSegmenter;
using platform::SegmentationNetwork;
using platform::TfliteModel;

namespace {

// `model` with one stored tensor index (a 4-byte word on a 4-byte boundary)
// changed from `from` to `to`: the first such change that parses and for
// which `hit` holds, or nothing. Indices are plain words in the file, so a
// match may as well be a weight; `hit` tells which change it was.
QByteArray withIndexChanged(const QByteArray& model, qint32 from, qint32 to,
                            const std::function<bool(const TfliteModel&)>& hit)
{
    for (qsizetype at = 0; at + 4 <= model.size(); at += 4) {
        qint32 word;
        std::memcpy(&word, model.constData() + at, 4);
        if (word != from)
            continue;
        QByteArray bytes = model;
        std::memcpy(bytes.data() + at, &to, 4);
        TfliteModel changed;
        QString error;
        if (changed.parse(bytes, &error) && hit(changed))
            return bytes;
    }
    return {};
}

} // namespace

class PersonSegmenterTest : public QObject {
    Q_OBJECT
private:
    QByteArray _model;

private slots:
    void initTestCase()
    {
        QFile f(QStringLiteral(TESSARY_SEGMENTATION_MODEL));
        QVERIFY2(f.open(QIODevice::ReadOnly), "model missing: run scripts/setup.sh");
        _model = f.readAll();
    }

    void networkLoadsAndAnswersInRange()
    {
        QString error;
        auto net = SegmentationNetwork::fromBytes(_model, &error);
        QVERIFY2(net, qPrintable(error));
        QCOMPARE(net->width(), 256);
        QCOMPARE(net->height(), 144);
        std::fill(net->input(), net->input() + 256 * 144 * 3, 0.5f);
        QVERIFY(net->run());
        const auto [lo, hi] = std::minmax_element(net->output(), net->output() + 256 * 144);
        QVERIFY(*lo >= 0.f);
        QVERIFY(*hi <= 1.f);
    }

    void personIsBrightAndWallIsDark()
    {
        ModelSegmenter segmenter(QStringLiteral(TESSARY_SEGMENTATION_MODEL));
        QPainterPath person;
        const QImage frame = syntheticPerson(1280, 720, &person);
        const QImage mask = segmenter.segment(frame);
        QVERIFY(!mask.isNull());
        QCOMPARE(mask.format(), QImage::Format_Grayscale8);
        QCOMPARE(mask.size(), QSize(256, 144));
        double inside = 0, outside = 0;
        int nInside = 0, nOutside = 0;
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 256; ++x) {
                const QPointF centre((x + 0.5) * 5, (y + 0.5) * 5);
                const int v = mask.constScanLine(y)[x];
                // Leave the outline's rim out: the network softens edges.
                QPainterPath probe;
                probe.addEllipse(centre, 20, 20);
                if (person.contains(probe))
                    inside += v, ++nInside;
                else if (!person.intersects(probe))
                    outside += v, ++nOutside;
            }
        QVERIFY(nInside > 1000 && nOutside > 1000);
        QVERIFY2(inside / nInside > 0.9 * 255, qPrintable(QString::number(inside / nInside)));
        QVERIFY2(outside / nOutside < 0.1 * 255, qPrintable(QString::number(outside / nOutside)));
    }

    // A photograph of a real person: her face and suit are found, the wall
    // and the flag behind her are not.
    void realPersonIsFoundAndHerBackgroundIsNot()
    {
        const QImage frame = person_picture::frame();
        QVERIFY2(!frame.isNull(), "no photograph: run scripts/setup.sh");
        ModelSegmenter segmenter(QStringLiteral(TESSARY_SEGMENTATION_MODEL));
        const QImage mask = segmenter.segment(frame);
        QVERIFY(!mask.isNull());
        const QImage big = mask.scaled(frame.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        auto meanOf = [&](const QRect& place) {
            const QRect r = person_picture::inFrame(place);
            double sum = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    sum += big.constScanLine(y)[x];
            return sum / (double(r.width()) * r.height() * 255.0);
        };
        for (const QRect& place : person_picture::personPlaces())
            QVERIFY2(meanOf(place) > 0.9, qPrintable(QString::number(meanOf(place))));
        for (const QRect& place : person_picture::backgroundPlaces())
            QVERIFY2(meanOf(place) < 0.1, qPrintable(QString::number(meanOf(place))));
    }

    void blankWallGivesNoMask()
    {
        ModelSegmenter segmenter(QStringLiteral(TESSARY_SEGMENTATION_MODEL));
        QImage wall(1280, 720, QImage::Format_ARGB32_Premultiplied);
        wall.fill(QColor(90, 110, 140));
        QVERIFY(segmenter.segment(wall).isNull());
        QVERIFY(segmenter.isUsable());
        QVERIFY(segmenter.segment(QImage()).isNull());
    }

    // Fixed input, fixed answer: catches a changed operator mapping or weight layout.
    void goldenOutput()
    {
        ModelSegmenter segmenter(QStringLiteral(TESSARY_SEGMENTATION_MODEL));
        QVERIFY(!segmenter.segment(syntheticPerson(256, 144)).isNull());
        const std::vector<float> p = segmenter.lastProbabilities();
        QCOMPARE(p.size(), size_t(256 * 144));
        const double mean = std::accumulate(p.begin(), p.end(), 0.0) / double(p.size());
        QVERIFY2(qAbs(mean - 0.288837) < 5e-4, qPrintable(QString::number(mean, 'f', 6)));
        // Points on the wall, inside, and on the soft rims of the shoulder and the hair.
        const std::pair<int, int> probes[] = {{20, 130}, {128, 130}, {70, 130}, {71, 130}, {128, 9}, {128, 8}};
        const double expected[] = {0.0, 1.0, 0.401665, 0.963388, 0.160041, 0.000363};
        for (size_t i = 0; i < std::size(probes); ++i) {
            const double v = p[size_t(probes[i].second * 256 + probes[i].first)];
            QVERIFY2(qAbs(v - expected[i]) < 2e-3, qPrintable(QStringLiteral("probe %1: %2").arg(i).arg(v, 0, 'f', 6)));
        }
    }

    // The segmenter feeds the network each pixel as R, G, B over 255 and
    // rounds its probabilities to the mask's bytes, whatever loops it takes
    // for that: the same network fed so by hand answers the very same floats,
    // and every mask byte is its probability's. A swapped channel or a
    // pixel of a row taken from the wrong place changes the answer.
    void feedsAndReadsTheNetworkExactly()
    {
        // The network's own size: the picture reaches it unscaled. The low
        // bits vary from pixel to pixel, so no pixel can stand in for a
        // neighbour, and the person stays in view.
        QImage frame = syntheticPerson(256, 144).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < frame.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
            for (int x = 0; x < frame.width(); ++x)
                row[x] = qRgb(qRed(row[x]) ^ (x & 3), qGreen(row[x]) ^ ((x >> 2) & 3), qBlue(row[x]) ^ (y & 3));
        }
        ModelSegmenter segmenter(QStringLiteral(TESSARY_SEGMENTATION_MODEL));
        const QImage mask = segmenter.segment(frame);
        const std::vector<float> p = segmenter.lastProbabilities();

        QString error;
        const std::unique_ptr<SegmentationNetwork> net =
            SegmentationNetwork::load(QStringLiteral(TESSARY_SEGMENTATION_MODEL), &error);
        QVERIFY2(net, qPrintable(error));
        float* in = net->input();
        for (int y = 0; y < 144; ++y) {
            for (int x = 0; x < 256; ++x, in += 3) {
                const QRgb c = frame.pixel(x, y);
                // Times the reciprocal, as the segmenter scales: a division rounds differently.
                in[0] = float(qRed(c)) * (1.f / 255.f);
                in[1] = float(qGreen(c)) * (1.f / 255.f);
                in[2] = float(qBlue(c)) * (1.f / 255.f);
            }
        }
        QVERIFY(net->run());
        QCOMPARE(p.size(), size_t(256 * 144));
        int differ = 0;
        bool person = false;
        for (size_t i = 0; i < p.size(); ++i) {
            differ += p[i] != net->output()[i];
            person |= p[i] >= 0.5f;
        }
        QCOMPARE(differ, 0);
        QCOMPARE(!mask.isNull(), person);
        QVERIFY(person);
        for (int y = 0; y < 144; ++y) {
            for (int x = 0; x < 256; ++x) {
                const float v = std::clamp(p[size_t(y * 256 + x)], 0.f, 1.f);
                if (mask.constScanLine(y)[x] != uchar(v * 255.f + 0.5f))
                    QFAIL(qPrintable(QStringLiteral("mask byte at %1, %2").arg(x).arg(y)));
            }
        }
    }

    void damagedModelIsRejected_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("header only") << _model.left(8);
        QTest::newRow("first half") << _model.left(_model.size() / 2);
        QTest::newRow("last byte missing") << _model.left(_model.size() - 1);
        QByteArray wrongMagic = _model;
        wrongMagic[4] = 'X';
        QTest::newRow("wrong magic") << wrongMagic;
        QByteArray rootOutside = _model;
        rootOutside[3] = char(0x7f);
        QTest::newRow("root offset outside") << rootOutside;
        QTest::newRow("text") << QByteArray("this is not a model at all, just some text");
    }

    void damagedModelIsRejected()
    {
        QFETCH(QByteArray, bytes);
        QString error;
        QVERIFY(!SegmentationNetwork::fromBytes(bytes, &error));
        QVERIFY(!error.isEmpty());
    }

    // Files whose graph is well formed piece by piece but would make the
    // runtime abort: each is the real model with one tensor index changed.
    void damagedGraphIsRejected_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        TfliteModel model;
        QString error;
        if (!model.parse(_model, &error))
            return;
        const auto& ops = model.operators;
        auto computing = [&](size_t i) { return ops[i].builtinCode != TfliteModel::Dequantize; };
        auto shapeOf = [&](int tensor) { return model.tensors[size_t(tensor)].shape; };
        auto readers = [](const TfliteModel& m, int tensor) {
            return std::count_if(m.operators.begin(), m.operators.end(), [tensor](const TfliteModel::Operator& op) {
                return std::count(op.inputs.begin(), op.inputs.end(), tensor);
            });
        };

        // A later operator writes what an earlier one wrote, in the same
        // shape, so that nothing but the second write tells.
        QByteArray writtenTwice;
        for (size_t b = 0; b < ops.size() && writtenTwice.isEmpty(); ++b) {
            for (size_t a = 0; a < b && writtenTwice.isEmpty(); ++a) {
                const int first = ops[a].outputs.at(0);
                if (!computing(a) || !computing(b) || shapeOf(first) != shapeOf(ops[b].outputs.at(0)))
                    continue;
                writtenTwice = withIndexChanged(_model, ops[b].outputs.at(0), first, [&](const TfliteModel& m) {
                    return m.operators[b].outputs == std::vector<int>{first};
                });
            }
        }
        QTest::newRow("a tensor written twice") << writtenTwice << QStringLiteral("written twice");

        // The one reader of an operator's result reads the operator's input
        // (of the same shape) instead: the result is left unread.
        QByteArray unread;
        for (size_t p = 0; p < ops.size() && unread.isEmpty(); ++p) {
            const int in = ops[p].inputs.at(0);
            const int out = ops[p].outputs.at(0);
            if (!computing(p) || shapeOf(in) != shapeOf(out) || out == model.outputs.at(0) || readers(model, out) != 1)
                continue;
            unread = withIndexChanged(_model, out, in, [&](const TfliteModel& m) {
                return m.operators[p].outputs == std::vector<int>{out} && m.operators[p].inputs == ops[p].inputs
                    && readers(m, out) == 0;
            });
        }
        QTest::newRow("a result nobody reads") << unread << QStringLiteral("never used");

        // An operator reads, in place of its first input, a result of the
        // same shape that only a later operator writes.
        QByteArray readEarly;
        for (size_t p = 0; p < ops.size() && readEarly.isEmpty(); ++p) {
            const int in = ops[p].inputs.at(0);
            for (size_t b = p + 1; b < ops.size() && readEarly.isEmpty(); ++b) {
                const int later = ops[b].outputs.at(0);
                if (!computing(p) || !computing(b) || shapeOf(in) != shapeOf(later))
                    continue;
                readEarly = withIndexChanged(_model, in, later, [&](const TfliteModel& m) {
                    return m.operators[p].inputs.at(0) == later && m.operators[b].outputs.at(0) == later;
                });
            }
        }
        QTest::newRow("a result read before it is written") << readEarly << QStringLiteral("read before");

        // An operator's result goes into the graph's input, or into a
        // constant (a weight of another operator).
        auto overwriting = [&](int target) {
            for (size_t p = 0; p < ops.size(); ++p) {
                if (!computing(p) || ops[p].outputs.at(0) == target)
                    continue;
                const QByteArray bytes = withIndexChanged(_model, ops[p].outputs.at(0), target, [&](const TfliteModel& m) {
                    return m.operators[p].outputs == std::vector<int>{target};
                });
                if (!bytes.isEmpty())
                    return bytes;
            }
            return QByteArray();
        };
        QTest::newRow("the graph's input overwritten") << overwriting(model.inputs.at(0)) << QStringLiteral("not a result");
        int constant = -1;
        for (size_t t = 0; t < model.tensors.size() && constant < 0; ++t)
            if (model.tensors[t].data)
                constant = int(t);
        QTest::newRow("a constant overwritten") << overwriting(constant) << QStringLiteral("not a result");
    }

    void damagedGraphIsRejected()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QVERIFY2(!bytes.isEmpty(), "no such change found in the model");
        QString error;
        QVERIFY(!SegmentationNetwork::fromBytes(bytes, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // Small hand-written graphs (fuzz/make-model-files.py): a well-formed one
    // computes what it says; each damaged one, which the runtime would run on
    // memory nobody wrote or write where it must not, is refused with a reason.
    void smallGraphs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("well formed") << QStringLiteral("corpus/fuzz_model/tiny-graph") << QString();
        const QString reproducers = QStringLiteral("reproducers/fuzz_model/");
        QTest::newRow("read before written") << reproducers + "read-before-written" << QStringLiteral("read before");
        QTest::newRow("read, never written") << reproducers + "read-never-written" << QStringLiteral("read before");
        QTest::newRow("written twice") << reproducers + "written-twice" << QStringLiteral("written twice");
        QTest::newRow("never read") << reproducers + "result-never-read" << QStringLiteral("never used");
        QTest::newRow("a constant overwritten") << reproducers + "constant-overwritten" << QStringLiteral("not a result");
        QTest::newRow("the input overwritten") << reproducers + "input-overwritten" << QStringLiteral("not a result");
    }

    void smallGraphs()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        QFile f(QStringLiteral(TESSARY_FUZZ_DIR "/") + file);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QString error;
        const auto net = SegmentationNetwork::fromBytes(f.readAll(), &error);
        if (!reason.isEmpty()) {
            QVERIFY(!net);
            QVERIFY2(error.contains(reason), qPrintable(error));
            return;
        }
        QVERIFY2(net, qPrintable(error));
        QCOMPARE(net->width(), 4);
        QCOMPARE(net->height(), 4);
        // A 1x1 convolution with bias 1, then the logistic: 1 / (1 + e^-(1 + w.x)).
        const float weights[3] = {0.25f, 0.5f, 0.25f};
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                net->input()[3 * i + c] = float(i % 5) * (c + 1);
        QVERIFY(net->run());
        for (int i = 0; i < 16; ++i) {
            float sum = 1;
            for (int c = 0; c < 3; ++c)
                sum += weights[c] * float(i % 5) * (c + 1);
            QVERIFY(qAbs(net->output()[i] - 1 / (1 + std::exp(-sum))) < 1e-5f);
        }
    }

    // Scrambled bytes near either end (where the structure lies) must never
    // crash the reader or the graph builder; whatever loads must still run.
    void scrambledModelNeverCrashes()
    {
        QRandomGenerator rng(7);
        int rejected = 0;
        for (int round = 0; round < 200; ++round) {
            QByteArray bytes = _model;
            for (int i = 0; i < 4; ++i) {
                const int at = rng.bounded(16384);
                bytes[i % 2 ? at : bytes.size() - 1 - at] = char(rng.bounded(256));
            }
            QString error;
            auto net = SegmentationNetwork::fromBytes(bytes, &error);
            if (net) {
                QVERIFY(net->run());
            } else {
                ++rejected;
                QVERIFY(!error.isEmpty());
            }
        }
        QVERIFY(rejected > 0);
    }

    // An installed bundle finds the model beside its executable; elsewhere the
    // build tree's copy is used.
    void modelIsFoundBesideTheExecutable()
    {
        QTemporaryDir bundle;
        QVERIFY(bundle.isValid());
        const QString built = platform::ModelSegmenter::modelPathFor(QString());
        QCOMPARE(platform::ModelSegmenter::modelPathFor(bundle.path()), built);
        QVERIFY(QDir().mkpath(bundle.path() + QStringLiteral("/models")));
        const QString bundled = bundle.path() + QStringLiteral("/models/") + QFileInfo(built).fileName();
        QVERIFY(QFile::copy(built, bundled));
        QCOMPARE(platform::ModelSegmenter::modelPathFor(bundle.path()), bundled);
    }

    void missingModelFileIsLoggedOnceAndYieldsNothing()
    {
        QTemporaryDir dir;
        ModelSegmenter segmenter(dir.filePath(QStringLiteral("absent.tflite")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Person segmentation unavailable: cannot open .*absent.tflite"));
        QVERIFY(segmenter.segment(syntheticPerson(320, 180)).isNull());
        QVERIFY(segmenter.segment(syntheticPerson(320, 180)).isNull()); // no second warning
        QVERIFY(!segmenter.isUsable());
    }
};

QTEST_GUILESS_MAIN(PersonSegmenterTest)
#include "tst_PersonSegmenter.moc"
