/*
 * Checks how UVCValue and UVCTypeComponentTypeScanf turn text into the bytes of a typed value, and
 * how a value prints back to text. Types are built from brace-delimited type strings. Limits are
 * scanned into values of the same type, and pointers to them are passed as minimum, maximum, step
 * and default. The table tests compare the stored bytes as little-endian hex, together with the
 * exact diagnostic lines captured for the given flags. Further tests cover how many characters one
 * component uses, limits of a different type, a partial scan that fails, printing then rescanning,
 * and a seeded random scan whose results must stay within the given limits.
 */
#include "DiagnosticCapture.h"

#include "media/uvc/UVCType.h"
#include "media/uvc/UVCValue.h"

#include <QtTest>

using namespace uvc;

namespace {

// A limit value of the given type, or none for an empty text.
std::optional<UVCValue> limit(const std::shared_ptr<const UVCType>& type, const QByteArray& text)
{
    // An empty text means the limit is absent, and the scan then receives a null pointer for it.
    if (text.isEmpty())
        return std::nullopt;
    UVCValue value(type);
    // A limit that fails to scan is a fault in the table itself, so the whole test run stops.
    if (!value.scanCString(text.constData(), 0))
        qFatal("bad limit %s", text.constData());
    return value;
}

const UVCValue* ptr(const std::optional<UVCValue>& v)
{
    // Turns an absent limit into the null pointer that scanCString expects.
    return v ? &*v : nullptr;
}

} // namespace

class TestUVCScan : public QObject {
    Q_OBJECT
private slots:
    void scan_data();
    void scan();
    void componentConsumes_data();
    void componentConsumes();
    void limitsOfAnotherTypeAreIgnored();
    void failedScanKeepsEarlierFields();
    void print_data();
    void print();
    void randomTextsStayInBounds();
};

void TestUVCScan::scan_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("minimum");
    QTest::addColumn<QByteArray>("maximum");
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QByteArray>("defaultValue");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("ok");
    // Stored bytes are written as hex, low byte first: for U2, "0a00" is 10.
    QTest::addColumn<QByteArray>("bytes"); // hex of the stored value when ok
    // Holds the exact diagnostic text expected; flags 0 give no lines, 1 gives warnings, 2 adds
    // INFO lines, and 3 gives both, judging by the rows below.
    QTest::addColumn<QByteArray>("messages");

    const QByteArray none;
    const QByteArray U2("{U2}"), S1("{S1}"), S2("{S2}"), M1("{M1}"), B("{B}");
    const QByteArray zoomRel("{S1 zoom; B digital-zoom; U1 speed}");

    // Clamp, snap, saturate.
    QTest::newRow("clamp above max") << U2 << QByteArray("300") << QByteArray("0") << QByteArray("255") << QByteArray("1") << none << 1 << true << QByteArray("ff00") << none;
    QTest::newRow("clamp below signed min") << S2 << QByteArray("-100") << QByteArray("-64") << QByteArray("64") << QByteArray("1") << none << 1 << true << QByteArray("c0ff") << none;
    // With minimum 0 and step 5, 6 lies 1 above a step and is snapped down to 5, while 7 lies 2
    // above and is snapped up to 10; the threshold is half the step, rounded down.
    QTest::newRow("snap down") << U2 << QByteArray("6") << QByteArray("0") << QByteArray("100") << QByteArray("5") << none << 1 << true << QByteArray("0500") << none;
    QTest::newRow("snap up at half step") << U2 << QByteArray("7") << QByteArray("0") << QByteArray("100") << QByteArray("5") << none << 1 << true << QByteArray("0a00") << none;
    // Steps count from the minimum: 14 - 3 = 11, which is 2 steps plus 1, so the value is snapped
    // down to 3 + 10 = 13, stored as 0x0d.
    QTest::newRow("snap from min") << U2 << QByteArray("14") << QByteArray("3") << QByteArray("100") << QByteArray("5") << none << 1 << true << QByteArray("0d00") << none;
    // 255 is 25 steps plus 5, so it rounds up to 260; that is past the maximum, so it steps back
    // down to 250, stored as 0xfa.
    QTest::newRow("snap past max steps down") << QByteArray("{U1}") << QByteArray("255") << QByteArray("0") << QByteArray("255") << QByteArray("10") << none << 1 << true << QByteArray("fa") << none;
    // Snapping needs a maximum, so without one 7 is kept as it is.
    QTest::newRow("no snap without max") << U2 << QByteArray("7") << QByteArray("0") << none << QByteArray("5") << none << 1 << true << QByteArray("0700") << none;
    QTest::newRow("S1 saturates low") << S1 << QByteArray("-200") << none << none << none << none << 1 << true << QByteArray("80") << none;
    QTest::newRow("S1 saturates high") << S1 << QByteArray("200") << none << none << none << none << 1 << true << QByteArray("7f") << none;
    // Values outside the type's range are clamped to its nearest end rather than wrapped, so 70000
    // becomes 0xffff.
    QTest::newRow("U2 saturates, no wrap") << U2 << QByteArray("70000") << none << none << none << none << 1 << true << QByteArray("ffff") << none;
    QTest::newRow("negative into unsigned") << QByteArray("{U1}") << QByteArray("-5") << none << none << none << none << 1 << true << QByteArray("00") << none;
    QTest::newRow("S2 hex saturates") << S2 << QByteArray("0x7FFF0") << none << none << none << none << 1 << true << QByteArray("ff7f") << none;
    QTest::newRow("U4 above 32 bits") << QByteArray("{U4}") << QByteArray("4294967296") << none << none << none << none << 1 << true << QByteArray("ffffffff") << none;
    QTest::newRow("S8 lowest") << QByteArray("{S8}") << QByteArray("-9223372036854775808") << none << none << none << none << 1 << true << QByteArray("0000000000000080") << none;
    QTest::newRow("S8 beyond 64 bits") << QByteArray("{S8}") << QByteArray("99999999999999999999") << none << none << none << none << 1 << true << QByteArray("ffffffffffffff7f") << none;
    QTest::newRow("U8 highest") << QByteArray("{U8}") << QByteArray("18446744073709551615") << none << none << none << none << 1 << true << QByteArray("ffffffffffffffff") << none;
    // The offset of the maximum from the minimum is 18446744073709551615, which leaves 615 after
    // the last whole step of 1000; rounding up would pass the maximum, so the value goes down to
    // an offset of 18446744073709551000, without overflowing 64 bits.
    QTest::newRow("S8 snap without overflow") << QByteArray("{S8}") << QByteArray("9223372036854775807") << QByteArray("-9223372036854775808") << QByteArray("9223372036854775807") << QByteArray("1000") << none << 1 << true << QByteArray("98fdffffffffff7f") << none;
    // Integer forms.
    QTest::newRow("signed hex") << S2 << QByteArray("0x10") << none << none << none << none << 1 << true << QByteArray("1000") << none;
    QTest::newRow("signed octal") << S2 << QByteArray("010") << none << none << none << none << 1 << true << QByteArray("0800") << none;
    QTest::newRow("unsigned is decimal") << U2 << QByteArray("010") << none << none << none << none << 1 << true << QByteArray("0a00") << none;
    // Leading spaces are skipped, and scanning stops at the first character that is not a digit.
    QTest::newRow("trailing text ignored") << U2 << QByteArray(" 12abc") << none << none << none << none << 1 << true << QByteArray("0c00") << none;
    QTest::newRow("not a number") << U2 << QByteArray("abc") << none << none << none << none << 1 << false << none << QByteArray("WARNING: Unable to scan integer value at 'abc'\n");
    QTest::newRow("not a bitmap") << QByteArray("{M2}") << QByteArray("abc") << none << none << none << none << 1 << false << none << QByteArray("WARNING: Unable to scan bitmap value at 'abc'\n");
    QTest::newRow("two signs") << S2 << QByteArray("+-5") << none << none << none << none << 1 << false << none << none;
    // A second dot makes the text unreadable as either a number or a fraction.
    QTest::newRow("two dots") << U2 << QByteArray("1.2.3") << QByteArray("0") << QByteArray("9") << none << none << 1 << false << none << none;
    QTest::newRow("info lines") << U2 << QByteArray("5") << none << none << none << none << 2 << true << QByteArray("0500")
                                << QByteArray("INFO: Defaulting to integer value at '5'\nINFO: Successfully scanned all fields for this type\n");
    // With flags 0 a failed scan is silent.
    QTest::newRow("silent without flags") << B << QByteArray("maybe") << none << none << none << none << 0 << false << none << none;
    // Bitmaps.
    QTest::newRow("mask keeps") << M1 << QByteArray("8") << none << none << QByteArray("9") << none << 1 << true << QByteArray("08") << none;
    QTest::newRow("mask clears") << M1 << QByteArray("2") << none << none << QByteArray("9") << none << 1 << true << QByteArray("00") << none;
    // The value is clamped first and masked afterwards: 40 is clamped to 12, and 12 AND 9 = 8.
    QTest::newRow("bitmap clamp then mask") << M1 << QByteArray("40") << QByteArray("0") << QByteArray("12") << QByteArray("9") << none << 1 << true << QByteArray("08") << none;
    // Floating point: a fraction of the range.
    QTest::newRow("float half") << U2 << QByteArray("0.5") << QByteArray("0") << QByteArray("100") << none << none << 1 << true << QByteArray("3200") << none;
    QTest::newRow("float exponent") << U2 << QByteArray("1e-1") << QByteArray("0") << QByteArray("100") << none << none << 1 << true << QByteArray("0a00") << none;
    QTest::newRow("float clamped to 1") << U2 << QByteArray("1.5") << QByteArray("0") << QByteArray("100") << none << none << 1 << true << QByteArray("6400") << none;
    // For a range of -64 to 64 the result is -64 + 0.25 × 128 = -32, which is 0xffe0.
    QTest::newRow("float signed range") << S2 << QByteArray("0.25") << QByteArray("-64") << QByteArray("64") << none << none << 1 << true << QByteArray("e0ff") << none;
    // 0.33 of 0 to 100 gives 33, which is 3 past a step of 5 and so is snapped up to 35, stored as
    // 0x23.
    QTest::newRow("float snapped") << U2 << QByteArray("0.33") << QByteArray("0") << QByteArray("100") << QByteArray("5") << none << 1 << true << QByteArray("2300") << none;
    QTest::newRow("float masked") << M1 << QByteArray(".5") << QByteArray("0") << QByteArray("15") << QByteArray("9") << none << 1 << true << QByteArray("08") << none;
    // A fraction needs a maximum, so without one the scan fails with a warning.
    QTest::newRow("float without max") << U2 << QByteArray("0.5") << QByteArray("0") << none << none << none << 1 << false << none
                                       << QByteArray("WARNING: No value range provided by control, floating-point input not available\n");
    QTest::newRow("float unreadable") << U2 << QByteArray(".e") << QByteArray("0") << QByteArray("9") << none << none << 1 << false << none
                                      << QByteArray("WARNING: Unable to scan floating-point value at '.e'\n");
    // Booleans.
    QTest::newRow("true") << B << QByteArray("true") << none << none << none << none << 1 << true << QByteArray("01") << none;
    QTest::newRow("Yes") << B << QByteArray("Yes") << none << none << none << none << 1 << true << QByteArray("01") << none;
    QTest::newRow("No") << B << QByteArray("No") << none << none << none << none << 1 << true << QByteArray("00") << none;
    QTest::newRow("F") << B << QByteArray("F") << none << none << none << none << 1 << true << QByteArray("00") << none;
    // A number is accepted as a boolean with a warning, and 256 is stored as 01.
    QTest::newRow("boolean number") << B << QByteArray("256") << none << none << none << none << 1 << true << QByteArray("01")
                                    << QByteArray("WARNING: Invalid boolean value at '256'\n");
    // A word that is not a known boolean is then tried as an integer, so both warnings appear
    // before the scan fails.
    QTest::newRow("maybe") << B << QByteArray("maybe") << none << none << none << none << 1 << false << none
                           << QByteArray("WARNING: Invalid boolean value at 'maybe'\nWARNING: Unable to scan integer value at 'maybe'\n");
    // Keywords.
    QTest::newRow("default") << U2 << QByteArray("default") << QByteArray("0") << QByteArray("9999") << none << QByteArray("4600") << 1 << true << QByteArray("f811") << none;
    QTest::newRow("MAXIMUM") << U2 << QByteArray("  MAXIMUM") << QByteArray("0") << QByteArray("6500") << none << none << 1 << true << QByteArray("6419") << none;
    // Keywords are matched in any case; when the limit is missing, two warnings are printed and
    // the scan fails.
    QTest::newRow("default missing") << U2 << QByteArray("Default") << none << none << none << none << 1 << false << none
                                     << QByteArray("WARNING: No default value provided by this control\n"
                                                   "WARNING: Default value requested, none provided by control\n");
    QTest::newRow("minimum missing, info") << U2 << QByteArray("minimum") << none << none << none << none << 3 << false << none
                                           << QByteArray("WARNING: No minimum value provided by this control\n"
                                                         "INFO: Minimum value requested\n"
                                                         "WARNING: Minimum value requested, none provided by control\n");
    // The keyword copies a structure's whole default; a plain number does not fill a structure of
    // three fields.
    QTest::newRow("whole default of a structure") << zoomRel << QByteArray("default") << none << none << none << QByteArray("{-2, true, 7}") << 2 << true << QByteArray("fe0107")
                                                  << QByteArray("INFO: Copying default value provided by this control\n"
                                                                "INFO: Successfully scanned all fields for this type\n");
    QTest::newRow("plain number for a structure") << zoomRel << QByteArray("5") << none << none << none << none << 1 << false << none << none;
    // Braces.
    QTest::newRow("in order") << zoomRel << QByteArray("{1, true, 3}") << none << none << none << none << 1 << true << QByteArray("010103") << none;
    // Fields assigned in order must all be given; with two of three, the scan fails.
    QTest::newRow("in order, short") << zoomRel << QByteArray("{1, true}") << none << none << none << none << 1 << false << none << none;
    QTest::newRow("in order, info") << zoomRel << QByteArray("{-1,n,2}") << none << none << none << none << 2 << true << QByteArray("ff0002")
                                    << QByteArray("INFO: Using in-order field assignments\n"
                                                  "INFO: Processing substring '-1,n,2}'\n"
                                                  "INFO: Defaulting to integer value at '-1,n,2}'\n"
                                                  "INFO: Processing substring 'n,2}'\n"
                                                  "INFO: Processing substring '2}'\n"
                                                  "INFO: Defaulting to integer value at '2}'\n"
                                                  "INFO: Successfully scanned all fields for this type\n");
    // Inside braces each field's keyword takes that field of the matching limit: default zoom 4,
    // true, and maximum speed 8.
    QTest::newRow("in order, field keyword") << zoomRel << QByteArray("{default, 1, maximum}") << QByteArray("{0, false, 0}") << QByteArray("{9, true, 8}") << none << QByteArray("{4, false, 1}") << 1 << true << QByteArray("040108") << none;
    // Named fields may come in any order, and names are matched in any case.
    QTest::newRow("by name") << zoomRel << QByteArray("{speed=3, zoom=1, digital-zoom=no}") << none << none << none << none << 1 << true << QByteArray("010003") << none;
    QTest::newRow("by name, names any case") << zoomRel << QByteArray("{SPEED=3,Zoom=-1,digital-ZOOM=t}") << none << none << none << none << 1 << true << QByteArray("ff0103") << none;
    // A named assignment must cover every field; the warning counts those left out.
    QTest::newRow("by name, two missing") << zoomRel << QByteArray("{zoom=1}") << none << none << none << none << 1 << false << none
                                          << QByteArray("WARNING: 2 named fields were not provided\n");
    QTest::newRow("by name, one missing") << zoomRel << QByteArray("{zoom=1, speed=4}") << none << none << none << none << 1 << false << none
                                          << QByteArray("WARNING: 1 named field was not provided\n");
    QTest::newRow("by name, unknown") << zoomRel << QByteArray("{pan=1}") << none << none << none << none << 1 << false << none
                                      << QByteArray("WARNING: Field name 'pan' not defined for this type\n");
    // Each field is clamped against its own part of the limits: red 9000 becomes 8000, which is
    // 0x1f40, and blue 5000 becomes 4000, which is 0x0fa0.
    QTest::newRow("by name, limits per field") << QByteArray("{U2 blue; U2 red}") << QByteArray("{red=9000, blue=5000}") << QByteArray("{0, 100}") << QByteArray("{4000, 8000}") << none << none << 1 << true << QByteArray("a00f401f") << none;
    // The steps apply per field: blue 12 with step 10 snaps down to 10, and red 12 with step 4 is
    // already on a step.
    QTest::newRow("in order, snapped per field") << QByteArray("{U2 blue; U2 red}") << QByteArray("{12, 12}") << QByteArray("{0, 0}") << QByteArray("{100, 100}") << QByteArray("{10, 4}") << none << 1 << true << QByteArray("0a000c00") << none;
}

void TestUVCScan::scan()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, minimum);
    QFETCH(QByteArray, maximum);
    QFETCH(QByteArray, step);
    QFETCH(QByteArray, defaultValue);
    QFETCH(int, flags);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, messages);

    const auto valueType = UVCType::uvcTypeWithCString(type.constData());
    QVERIFY(valueType);
    const auto min = limit(valueType, minimum);
    const auto max = limit(valueType, maximum);
    const auto res = limit(valueType, step);
    const auto def = limit(valueType, defaultValue);
    UVCValue value(valueType);

    // Diagnostics are captured only from here on, so scanning the limits above adds no lines to
    // the comparison.
    DiagnosticCapture log;
    QCOMPARE(value.scanCString(text.constData(), unsigned(flags), ptr(min), ptr(max), ptr(res), ptr(def)), ok);
    QCOMPARE(log.text(), messages);
    if (ok)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(value.valuePtr()), int(value.byteSize())).toHex(), bytes);
}

void TestUVCScan::componentConsumes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("consumed");

    // The consumed count includes leading spaces and stops before the first character not taken:
    // "true" uses 4, "0x1f" uses 4, and "  12" uses 4.
    QTest::newRow("true") << QByteArray("true, 3") << uint(kUVCTypeComponentTypeBoolean) << 4;
    QTest::newRow("yes") << QByteArray("yes}") << uint(kUVCTypeComponentTypeBoolean) << 3;
    QTest::newRow("y") << QByteArray("y}") << uint(kUVCTypeComponentTypeBoolean) << 1;
    QTest::newRow("hex") << QByteArray("0x1f,") << uint(kUVCTypeComponentTypeSInt16) << 4;
    QTest::newRow("spaces and digits") << QByteArray("  12abc") << uint(kUVCTypeComponentTypeUInt16) << 4;
    QTest::newRow("negative") << QByteArray("-12}") << uint(kUVCTypeComponentTypeSInt8) << 3;
}

void TestUVCScan::componentConsumes()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, code);
    QFETCH(int, consumed);
    uint64_t target = 0;
    size_t used = 0;
    QVERIFY(UVCTypeComponentTypeScanf(text.constData(), code, &target, 0, nullptr, nullptr, nullptr, nullptr, &used));
    QCOMPARE(used, size_t(consumed));

    const uint16_t def = 77;
    // A keyword matched in any case uses all seven of its letters, and the default passed in
    // supplies the value.
    QVERIFY(UVCTypeComponentTypeScanf("DEFAULT}", kUVCTypeComponentTypeUInt16, &target, 0, nullptr, nullptr, nullptr, &def, &used));
    QCOMPARE(used, size_t(7));
}

void TestUVCScan::limitsOfAnotherTypeAreIgnored()
{
    const auto u2 = UVCType::uvcTypeWithCString("{U2}");
    const auto u1 = UVCType::uvcTypeWithCString("{U1}");
    // The maximum belongs to U1, not to the U2 value being scanned, so it is ignored and 300 is
    // stored unclamped.
    const auto max = limit(u1, "255");
    UVCValue value(u2);
    QVERIFY(value.scanCString("300", 0, nullptr, &*max));
    QCOMPARE(value.valuePtr()[0] | (value.valuePtr()[1] << 8), 300);
}

void TestUVCScan::failedScanKeepsEarlierFields()
{
    UVCValue value(UVCType::uvcTypeWithCString("{S1 zoom; B digital-zoom; U1 speed}"));
    // The scan stops at "maybe": the zoom field already holds 5, and the speed field after it
    // stays 0.
    QVERIFY(!value.scanCString("{5, maybe, 3}", 0));
    QCOMPARE(value.valuePtr()[0], uint8_t(5));
    QCOMPARE(value.valuePtr()[2], uint8_t(0));
}

void TestUVCScan::print_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("U2") << QByteArray("{U2}") << QByteArray("f811") << QStringLiteral("4600");
    QTest::newRow("false") << QByteArray("{B}") << QByteArray("00") << QStringLiteral("false");
    // Any nonzero byte prints as true.
    QTest::newRow("true") << QByteArray("{B}") << QByteArray("02") << QStringLiteral("true");
    QTest::newRow("S2") << QByteArray("{S2}") << QByteArray("c0ff") << QStringLiteral("-64");
    QTest::newRow("S1") << QByteArray("{S1}") << QByteArray("80") << QStringLiteral("-128");
    QTest::newRow("U1") << QByteArray("{U1}") << QByteArray("ff") << QStringLiteral("255");
    QTest::newRow("M4") << QByteArray("{M4}") << QByteArray("ffffffff") << QStringLiteral("4294967295");
    QTest::newRow("S4") << QByteArray("{S4}") << QByteArray("00000080") << QStringLiteral("-2147483648");
    QTest::newRow("S8") << QByteArray("{S8}") << QByteArray("0000000000000080") << QStringLiteral("-9223372036854775808");
    QTest::newRow("U8") << QByteArray("{U8}") << QByteArray("ffffffffffffffff") << QStringLiteral("18446744073709551615");
    // A structure prints as its named fields in braces, each as name=value.
    QTest::newRow("zoom-rel") << QByteArray("{S1 zoom; B digital-zoom; U1 speed}") << QByteArray("ff0102") << QStringLiteral("{zoom=-1,digital-zoom=true,speed=2}");
}

void TestUVCScan::print()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    UVCValue value(UVCType::uvcTypeWithCString(type.constData()));
    const QByteArray raw = QByteArray::fromHex(bytes);
    QCOMPARE(size_t(raw.size()), value.byteSize());
    std::memcpy(value.valuePtr(), raw.constData(), size_t(raw.size()));
    QCOMPARE(QString::fromStdString(value.stringValue().value_or("<none>")), text);

    // Printing then scanning gives the bytes back.
    UVCValue again(value.valueType());
    // The printed text must scan back under flags 1.
    QVERIFY(again.scanCString(text.toUtf8().constData(), 1));
    // The boolean row is exempt, since 02 prints as true and scans back as 01.
    if (type != "{B}")
        QVERIFY(again == value);
}

// Texts made of the characters the scanner reacts to, against every kind of
// type: nothing may be read or written outside the buffers (the sanitizer
// build checks), and a value scanned with limits stays inside them.
void TestUVCScan::randomTextsStayInBounds()
{
    // The alphabet holds the characters and keyword letters that the scanner reacts to, so random
    // texts reach many of its branches.
    static const char alphabet[] = "{}=,; -+.eE0123456789xXabtruefnoymdMAXIMUMdefault";
    // A fixed seed makes every run scan the same texts.
    QRandomGenerator random(1214);
    const char* types[] = {"{B}", "{S1}", "{M1}", "{S2}", "{U4}", "{S8}", "{U8}", "{M8}",
        "{S1 zoom; B digital-zoom; U1 speed}", "{U2 blue; U2 red}",
        "{U2 roi-top; U2 roi-left; U2 roi-bottom; U2 roi-right; M2 auto-controls}"};
    const auto number = [](const UVCValue& v) {
        quint64 n = 0;
        std::memcpy(&n, v.valuePtr(), v.byteSize());
        return n;
    };
    for (const char* typeText : types) {
        const auto type = UVCType::uvcTypeWithCString(typeText);
        // Every byte of each limit is set, so multi-byte and structure types get a limit in every
        // field: low 0x01, high 0x7E, step 0x03, default 0x10.
        UVCValue low(type), high(type), step(type), def(type);
        for (size_t i = 0; i < type->byteSize(); ++i) {
            low.valuePtr()[i] = 0x01;
            high.valuePtr()[i] = 0x7E;
            step.valuePtr()[i] = 0x03;
            def.valuePtr()[i] = 0x10;
        }
        // The range is checked only for single-field, non-boolean types, whose bytes can be read
        // as one number.
        const bool checkRange = type->fieldCount() == 1 && type->fieldTypeAtIndex(0) != kUVCTypeComponentTypeBoolean;
        for (int i = 0; i < 500; ++i) {
            std::string text;
            for (int n = int(random.bounded(24)); n > 0; --n)
                text += alphabet[random.bounded(int(sizeof alphabet) - 1)];
            UVCValue free(type);
            // The same text is also scanned with no limits, to exercise the paths that run without
            // them.
            free.scanCString(text.c_str(), 0);
            UVCValue value(type);
            if (value.scanCString(text.c_str(), 0, &low, &high, &step, &def) && checkRange) {
                // Bitmaps are masked after clamping, so they may fall below the low limit; masking
                // only clears bits, so the upper check still holds for them.
                QVERIFY2(number(value) >= number(low) || type->fieldTypeAtIndex(0) == kUVCTypeComponentTypeBitmap8
                        || type->fieldTypeAtIndex(0) == kUVCTypeComponentTypeBitmap64,
                    text.c_str());
                QVERIFY2(number(value) <= number(high), text.c_str());
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestUVCScan)
#include "tst_UVCScan.moc"
