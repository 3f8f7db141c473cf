/*
 * Checks the UVC type layer, which turns brace-delimited type strings into field layouts. It
 * covers the lookup tables that map control names to rows and cached types, and the per-field
 * name, type and offset queries. It also covers decoding of single component tokens, equality and
 * descriptions, and UVCValue buffers laid out by a type. Most tests construct a DiagnosticCapture
 * before the code under test runs, so parser warnings are compared as exact text and an empty
 * capture means no warning was written.
 */
#include "DiagnosticCapture.h"

#include "media/uvc/UVCControlTable.h"
#include "media/uvc/UVCType.h"
#include "media/uvc/UVCValue.h"

#include <QtTest>

#include <set>

using namespace uvc;

class TestUVCType : public QObject {
    Q_OBJECT
private slots:
    void controlTableTypesParse();
    void controlNamesMapToRows();
    void parse_data();
    void parse();
    void fieldsAndOffsets();
    void componentTokens_data();
    void componentTokens();
    void constructors();
    void equality();
    void values();
    void descriptions();
};

void TestUVCType::controlTableTypesParse()
{
    // Expected byte size of each control row's type, in table order. More initializers than the
    // bound is a compile error, and fewer would zero-fill the tail and fail the comparison below.
    const size_t sizes[kUVCControlCount] = {1, 1, 1, 4, 1, 2, 2, 1, 2, 1, 2, 3, 8, 4, 2, 2, 1, 1, 12, 10,
        2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 1, 4, 1, 2, 2, 1, 1, 1, 1};
    // Created before the loop, so a warning from parsing any row's type fails the final check.
    DiagnosticCapture log;
    for (size_t i = 0; i < kUVCControlCount; ++i) {
        const auto type = uvcControlType(i);
        // The failure message is the row's own type text, so a refused string is named in the
        // output.
        QVERIFY2(type, uvcControlTable()[i].typeText);
        QCOMPARE(type->byteSize(), sizes[i]);
        // Parsed once and kept.
        QCOMPARE(uvcControlType(i).get(), type.get());
    }
    // An index equal to the count is past the table and yields an empty pointer rather than a row.
    QVERIFY(!uvcControlType(kUVCControlCount));
    QCOMPARE(log.text(), QByteArray());
}

void TestUVCType::controlNamesMapToRows()
{
    // Sets drop duplicates, so the size checks after the loop prove that every name and every
    // (unit type, selector) pair is distinct.
    std::set<std::string> names;
    std::set<std::pair<int, int>> addresses;
    for (size_t i = 0; i < kUVCControlCount; ++i) {
        const UVCControlRow& row = uvcControlTable()[i];
        // Round trip: each row's name must map back to its own index.
        QCOMPARE(uvcControlIndexForString(row.name), i);
        QCOMPARE(uvcControlStrings().at(i), std::string(row.name));
        names.insert(row.name);
        addresses.insert({int(row.unitType), row.selector});
        // The unit-id key follows the unit type: camera-terminal rows use the input-terminal key
        // and every other row the processing-unit key.
        QCOMPARE(std::string(row.unitIdKey),
            std::string(row.unitType == UVCUnitType::CameraTerminal ? "UVC_INPUT_TERMINAL_ID" : "UVC_PROCESSING_UNIT_ID"));
    }
    QCOMPARE(names.size(), kUVCControlCount);
    QCOMPARE(uvcControlMapping().size(), kUVCControlCount);
    QCOMPARE(addresses.size(), kUVCControlCount);
    // Lookup matches the stored spelling exactly, so a capitalised name and the empty string both
    // give kUVCNoControl.
    QCOMPARE(uvcControlIndexForString("Brightness"), kUVCNoControl);
    QCOMPARE(uvcControlIndexForString(""), kUVCNoControl);
    QCOMPARE(uvcControlIndexForString(UVCProcessingUnitControlAutoContrast), size_t(38));
    QCOMPARE(std::string(UVCTerminalControlZoomAbsolute), std::string("zoom-abs"));
    // Selector 0x0A for the white-balance value is the same selector the controller tests expect
    // in a manual white-balance write.
    QCOMPARE(uvcControlTable()[uvcControlIndexForString("white-balance-temp")].selector, uint8_t(0x0A));
}

void TestUVCType::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    // The message column is the exact captured warning text, including a trailing newline where
    // the parser writes one.
    QTest::addColumn<int>("fieldCount"); // 0: refused
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<QByteArray>("message");

    // Byte size is the sum of the field widths: 1 + 1 + 1 = 3; in the lower-case row below, 4 + 8
    // + 2 = 14.
    QTest::newRow("three named fields") << QByteArray("{S1 zoom; B digital-zoom; U1 speed}") << 3 << 3 << QByteArray();
    QTest::newRow("leading spaces, unnamed") << QByteArray("  {U4}") << 1 << 4 << QByteArray();
    QTest::newRow("lower-case tokens") << QByteArray("{s4 pan;u8 b; m2 c}") << 3 << 14 << QByteArray();
    // Position 1 is the token just after the brace; position 2 in the next row is the string's
    // length, where input runs out.
    QTest::newRow("invalid token") << QByteArray("{S3}") << 0 << 0
                                   << QByteArray("WARNING: Invalid type string at 1 in: {S3}");
    QTest::newRow("no closing brace") << QByteArray("{B") << 0 << 0
                                      << QByteArray("WARNING: Early end to type string at 2 in: {B");
    QTest::newRow("name runs to the end") << QByteArray("{U2 abc") << 0 << 0
                                          << QByteArray("WARNING: Early end to type string at 7 in: {U2 abc");
    // Index 10 is the second name, "A"; names are lower-cased, so it clashes with "a".
    QTest::newRow("repeated name") << QByteArray("{U2 a; U2 A}") << 0 << 0
                                   << QByteArray("WARNING: Repeated use of type name at index 10 in '{U2 a; U2 A}'\n");
    // Two unnamed fields count as a repeated empty name; index 7 is the closing brace, where the
    // second empty name ends.
    QTest::newRow("two unnamed fields") << QByteArray("{U2; S2}") << 0 << 0
                                        << QByteArray("WARNING: Repeated use of type name at index 7 in '{U2; S2}'\n");
    QTest::newRow("no opening brace") << QByteArray("U2") << 0 << 0 << QByteArray("WARNING: No opening brace found: U2");
    // Both of these are refused without any warning.
    QTest::newRow("no fields") << QByteArray("{}") << 0 << 0 << QByteArray();
    QTest::newRow("only a brace") << QByteArray("{") << 0 << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray("") << 0 << 0 << QByteArray("WARNING: No opening brace found: ");
}

void TestUVCType::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(int, fieldCount);
    QFETCH(int, byteSize);
    QFETCH(QByteArray, message);

    // Scoped to this row, so only the warnings from this one parse are compared.
    DiagnosticCapture log;
    const auto type = UVCType::uvcTypeWithCString(text.constData());
    QCOMPARE(log.text(), message);
    if (fieldCount == 0) {
        QVERIFY(!type);
        // A refused string gives no type, so there is nothing further to inspect.
        return;
    }
    QVERIFY(type);
    QCOMPARE(type->fieldCount(), size_t(fieldCount));
    QCOMPARE(type->byteSize(), size_t(byteSize));
}

void TestUVCType::fieldsAndOffsets()
{
    const auto zoom = UVCType::uvcTypeWithCString("{S1 Zoom; B digital-zoom; U1 speed}");
    QVERIFY(zoom);
    // The type string spells it "Zoom"; the stored name comes back lower-case.
    QCOMPARE(*zoom->fieldNameAtIndex(0), std::string("zoom")); // names are lower-cased
    QCOMPARE(zoom->fieldTypeAtIndex(1), uint32_t(kUVCTypeComponentTypeBoolean));
    // An index past the last field gives a null name and the invalid component code.
    QVERIFY(!zoom->fieldNameAtIndex(3));
    QCOMPARE(zoom->fieldTypeAtIndex(3), uint32_t(kUVCTypeComponentTypeInvalid));
    // Name lookups ignore case in both directions.
    QCOMPARE(zoom->indexOfFieldWithName("ZOOM"), 0L);
    QCOMPARE(zoom->indexOfFieldWithName("Speed"), 2L);
    QCOMPARE(zoom->indexOfFieldWithName("pan"), -1L);
    QCOMPARE(zoom->typeWithName("SPEED"), uint32_t(kUVCTypeComponentTypeUInt8));
    QCOMPARE(zoom->typeWithName("pan"), uint32_t(kUVCTypeComponentTypeInvalid));
    // Every field is one byte, so field i starts at offset i; index 3, equal to the field count,
    // gives the total size 3, and index 4 gives -1.
    for (size_t i = 0; i <= 3; ++i)
        QCOMPARE(zoom->offsetToFieldAtIndex(i), long(i));
    QCOMPARE(zoom->offsetToFieldAtIndex(4), -1L);
    QCOMPARE(zoom->offsetToFieldWithName("digital-zoom"), 1L);
    QCOMPARE(zoom->offsetToFieldWithName("nothing"), -1L);

    const auto window = uvcControlType(uvcControlIndexForString("window"));
    QCOMPARE(window->offsetToFieldWithName("num-steps-units"), 10L);
    // The offset at index fieldCount is the end of the layout, so it equals the byte size.
    QCOMPARE(window->offsetToFieldAtIndex(window->fieldCount()), long(window->byteSize()));

    const auto single = UVCType::uvcTypeWithCString("  {U4}");
    QCOMPARE(*single->fieldNameAtIndex(0), std::string());
    // A single unnamed field has the empty name, and looking up the empty name finds it.
    QCOMPARE(single->indexOfFieldWithName(""), 0L);
}

void TestUVCType::componentTokens_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("consumed");

    QTest::newRow("boolean") << QByteArray("B") << uint(kUVCTypeComponentTypeBoolean) << 1;
    // Leading non-letters are skipped and counted: three characters, then "s2", give 5 consumed.
    QTest::newRow("after non-letters") << QByteArray("{ ;s2 x") << uint(kUVCTypeComponentTypeSInt16) << 5;
    // The width digit is a byte count, so U8 is a 64-bit code and m4 a 32-bit bitmap.
    QTest::newRow("unsigned 8") << QByteArray("U8") << uint(kUVCTypeComponentTypeUInt64) << 2;
    QTest::newRow("bitmap 4") << QByteArray("m4") << uint(kUVCTypeComponentTypeBitmap32) << 2;
    QTest::newRow("signed 1") << QByteArray("S1") << uint(kUVCTypeComponentTypeSInt8) << 2;
    // A consumed count of -1 means the output count is not checked for that row.
    QTest::newRow("bad width") << QByteArray("S3") << uint(kUVCTypeComponentTypeInvalid) << -1;
    QTest::newRow("bad letter") << QByteArray("X1") << uint(kUVCTypeComponentTypeInvalid) << -1;
    QTest::newRow("letter at the end") << QByteArray("U") << uint(kUVCTypeComponentTypeInvalid) << -1;
    QTest::newRow("nothing") << QByteArray(" 12 ") << uint(kUVCTypeComponentTypeInvalid) << -1;
}

void TestUVCType::componentTokens()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, code);
    QFETCH(int, consumed);
    // Seeded with an impossible count, so a call that never writes it cannot pass by chance.
    size_t used = size_t(-1);
    QCOMPARE(UVCTypeComponentTypeFromString(text.constData(), &used), uint32_t(code));
    if (consumed >= 0)
        QCOMPARE(used, size_t(consumed));
}

void TestUVCType::constructors()
{
    // Code 14 lies outside the known codes: zero size and null strings.
    QCOMPARE(UVCTypeComponentByteSize(14), size_t(0));
    QVERIFY(!UVCTypeComponentTypeString(14));
    QVERIFY(!UVCTypeComponentVerboseTypeString(14));
    QCOMPARE(QByteArray(UVCTypeComponentVerboseTypeString(kUVCTypeComponentTypeBitmap16)), QByteArray("unsigned 16-bit bitmap"));
    QCOMPARE(UVCTypeComponentByteSize(kUVCTypeComponentTypeSInt64), size_t(8));
    // Every code from 1 to the maximum round-trips through its short string; code 0 is the invalid
    // code and is left out.
    for (uint32_t code = 1; code <= kUVCTypeComponentTypeMax; ++code)
        QCOMPARE(UVCTypeComponentTypeFromString(UVCTypeComponentTypeString(code), nullptr), code);

    const char* names[] = {"a", "b"};
    const uint32_t good[] = {kUVCTypeComponentTypeUInt16, kUVCTypeComponentTypeInvalid};
    const uint32_t bad[] = {kUVCTypeComponentTypeUInt16, 14};
    const auto withZero = UVCType::uvcTypeWithFieldCount(2, names, good);
    QVERIFY(withZero); // code 0 is accepted
    // The zero-coded field adds no bytes, so the size is just the 16-bit field's 2.
    QCOMPARE(withZero->byteSize(), size_t(2));
    QVERIFY(!UVCType::uvcTypeWithFieldCount(2, names, bad));
    const char* missing[] = {"a", nullptr};
    // A null field name refuses the whole type.
    QVERIFY(!UVCType::uvcTypeWithFieldCount(2, missing, good));

    const auto listed = UVCType::uvcTypeWithFieldNamesAndTypes(
        {{"x", kUVCTypeComponentTypeSInt32}, {"y", kUVCTypeComponentTypeBoolean}, {"z", 0}, {"w", kUVCTypeComponentTypeUInt8}});
    QVERIFY(listed);
    // Four pairs are given but only two fields result: x and y.
    QCOMPARE(listed->fieldCount(), size_t(2));
    QVERIFY(!UVCType::uvcTypeWithFieldNamesAndTypes({{nullptr, kUVCTypeComponentTypeSInt32}}));
}

void TestUVCType::equality()
{
    const auto a = UVCType::uvcTypeWithCString("{U2 a}");
    const auto b = UVCType::uvcTypeWithCString("{U2 b}");
    // Names take no part in equality; only field count and field types are compared.
    QVERIFY(*a == *b);
    QVERIFY(!(*UVCType::uvcTypeWithCString("{U2}") == *UVCType::uvcTypeWithCString("{S2}")));
    QVERIFY(!(*a == *UVCType::uvcTypeWithCString("{U2 a; U2 b}")));
    QVERIFY(!(*UVCType::uvcTypeWithCString("{U1 a; U1 b}") == *a));
}

void TestUVCType::values()
{
    // A null type gives no value object.
    QVERIFY(!UVCValue::uvcValueWithType(nullptr));
    const auto type = uvcControlType(uvcControlIndexForString("window"));
    UVCValue value(type);
    QCOMPARE(value.byteSize(), size_t(12));
    // A new value's buffer starts zero-filled across the type's full size.
    QVERIFY(std::all_of(value.valuePtr(), value.valuePtr() + 12, [](uint8_t b) { return b == 0; }));
    QCOMPARE(value.pointerToFieldAtIndex(0), value.valuePtr());
    // Field 5 starts at byte 10 and index 6 is past the last field, so the pointer is null.
    QCOMPARE(value.pointerToFieldAtIndex(5), value.valuePtr() + 10);
    QVERIFY(!value.pointerToFieldAtIndex(6));
    // Field-name lookup on a value ignores case like the type's; an unknown name gives null.
    QCOMPARE(value.pointerToFieldWithName("WINDOW-LEFT"), value.valuePtr() + 2);
    QVERIFY(!value.pointerToFieldWithName("roi-top"));

    QVERIFY(!value.isSwappedToUSBEndian());
    // The swap flag follows each call, so the two directions must stay paired.
    value.byteSwapHostToUSBEndian();
    QVERIFY(value.isSwappedToUSBEndian());
    value.byteSwapUSBToHostEndian();
    QVERIFY(!value.isSwappedToUSBEndian());

    UVCValue u2(UVCType::uvcTypeWithCString("{U2 x}"));
    UVCValue other(UVCType::uvcTypeWithCString("{U2 y}"));
    UVCValue s2(UVCType::uvcTypeWithCString("{S2}"));
    u2.valuePtr()[0] = 0x34;
    u2.valuePtr()[1] = 0x12;
    QVERIFY(!(u2 == other));
    // The copy succeeds between equal types even though their field names differ.
    QVERIFY(other.copyValue(u2));
    QVERIFY(u2 == other);
    // A U2 value cannot be copied into an S2 value; the target's bytes stay zero.
    QVERIFY(!s2.copyValue(u2));
    QCOMPARE(s2.valuePtr()[0], uint8_t(0));
}

void TestUVCType::descriptions()
{
    const auto zoom = UVCType::uvcTypeWithCString("{S1 zoom; B digital-zoom; U1 speed}");
    const QString text = QString::fromStdString(zoom->description());
    // The object's address changes on every run, so the description is matched by pattern rather
    // than compared.
    QVERIFY2(QRegularExpression(QStringLiteral("^UVCType@0x[0-9a-f]+ \\{ field-count: 3; byte-size: 3; needs-byte-swap: no; "
                                               "fields: \\{ S1 zoom; B digital-zoom; U1 speed; \\} \\}$"))
                 .match(text)
                 .hasMatch(),
        qPrintable(text));
    // Each line pads the verbose type name to a fixed column before the field name.
    QCOMPARE(QByteArray::fromStdString(zoom->typeSummaryString()),
        QByteArray("    signed 8-bit integer             zoom;\n"
                   "    boolean                          digital-zoom;\n"
                   "    unsigned 8-bit integer           speed;\n"));
    // A type with one unnamed field is summarised as a single value instead of a field list.
    QCOMPARE(QByteArray::fromStdString(UVCType::uvcTypeWithCString("{U2}")->typeSummaryString()),
        QByteArray("    single value, unsigned 16-bit integer\n"));

    UVCValue value(UVCType::uvcTypeWithCString("{U2}"));
    value.valuePtr()[0] = 0x34;
    value.valuePtr()[1] = 0x12;
    const QString valueText = QString::fromStdString(value.description());
    QVERIFY2(valueText.startsWith(QStringLiteral("UVCValue@0x")), qPrintable(valueText));
    // Raw bytes are listed in buffer order as hex pairs joined by colons.
    QVERIFY2(valueText.endsWith(QStringLiteral("; bytes: [34:12] }")), qPrintable(valueText));
}

QTEST_APPLESS_MAIN(TestUVCType)
#include "tst_UVCType.moc"
