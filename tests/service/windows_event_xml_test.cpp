// SPDX-License-Identifier: Apache-2.0
#include "ingest/windows_event_xml.h"

#include <gtest/gtest.h>

#include "service_fakes.h"
#include "windows_test_support.h"

namespace velk {
namespace {

using namespace test;

// Reads a stored event rendering by its file name from the windows/events fixture directory,
// through the shared test helper fixture.
std::string event_fixture(const std::string& name) { return fixture("windows/events/" + name); }

// A real event with its EventData (or UserData) block replaced.
std::string with_data(const std::string& name, const std::string& data_block) {
    // Only the first block found is replaced: EventData is tried before UserData, and the loop
    // returns after one replacement.
    std::string xml = event_fixture(name);
    for (const char* tag : {"EventData", "UserData"}) {
        const auto open = xml.find(std::string("<") + tag + ">");
        if (open == std::string::npos) continue;
        const std::string close = std::string("</") + tag + ">";
        const auto end = xml.find(close, open);
        // The replaced span runs from the opening tag through the end of the closing tag, so
        // data_block must bring its own wrapper element. An empty data_block removes the block
        // entirely, which the failure-outcome test relies on for an event with no data.
        xml.replace(open, end + close.size() - open, data_block);
        return xml;
    }
    // ADD_FAILURE records a non-fatal failure. The unchanged XML is still returned, so the calling
    // test goes on and reports its own expectations as well.
    ADD_FAILURE() << "no data block in " << name;
    return xml;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not scanned again. For example, replacing "a" by "aa" in "a" gives "aa", and the next
    // search starts at 2 and finds nothing.
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    // s is taken by value, so the caller's string is left as it was and the edited copy is
    // returned.
    return s;
}

std::optional<EventRecord> parse(const std::string& xml) {
    // The category table is static, so it is built on the first call only and shared by every test
    // in this file.
    static const TextMap categories = windows_event_categories();
    // Frozen "now" at 2024-06-01 12:00:00 local time. The parser falls back to it when an event's
    // creation time is missing or unreadable, as UnreadableTimeGivesTheCurrentTime expects.
    static const FixedClock clock(from_local(make_local(2024, 6, 1, 12, 0, 0)));
    return parse_windows_event(xml, categories, clock);
}

// The summary: the details up to the first system field.
std::string summary_of(const EventRecord& r) {
    // details is dereferenced without a check, so every record given here must carry details. The
    // summary is followed by " | " and the system fields, which begin with "ProviderName: ".
    const std::string& d = *r.details;
    const auto p = d.find("ProviderName: ");
    if (p == std::string::npos) return d;
    // p - 3 drops the " | " before ProviderName. For example, in "User: bob | ProviderName: P", p
    // is 12 and the result is "User: bob". When ProviderName opens the details, there is no
    // summary and the result is empty.
    return p < 3 ? std::string() : d.substr(0, p - 3);
}

// Returns the text after the last " | ". The tests use it to read the Outcome field, which closes
// every field list.
std::string last_field(const EventRecord& r) {
    const std::string& d = *r.details;
    return d.substr(d.rfind(" | ") + 3);
}

// One stored rendering with the category, summary text and outcome word its parse must give.
struct FixtureCase {
    const char* file;
    const char* category;
    const char* summary;
    const char* outcome;
};

// Every collected rendering: its category, summary and outcome.
TEST(WindowsEventXml, RealRenderings) {
    // POSIX TZ string for UTC, so the local-time fields of these records do not depend on the
    // machine running the test.
    TimeZoneForTest utc("UTC0");
    // The expected values show that a colon inside a value is written as %3A, a percent sign as
    // %25 and a comma as %2C. So an unknown Security code such as %%12807 appears as %25%2512807.
    const FixtureCase cases[] = {
        // How and from where, and the program that reported it.
        {"security-4624.xml", "Logon Success",
         "User: Administrator | IP: 127.0.0.1 | Logon: Interactive | Workstation: WIN-GG82ULGC9GO "
         "| Process: C%3A\\Windows\\System32\\svchost.exe",
         "Success"},
        {"security-4625.xml", "Logon Failed",
         "User: Auditor | IP: 127.0.0.1 | Logon: Interactive | Workstation: DC01 | Reason: Account "
         "locked out. | Process: C%3A\\Windows\\System32\\winlogon.exe",
         "Failure"},
        {"security-4647.xml", "Logoff", "User: dadmin", "Success"},
        {"security-4800.xml", "Session Lock", "User: dadmin", "Success"},
        {"security-4801.xml", "Session Unlock", "User: dadmin", "Success"},
        {"security-4616.xml", "System Time Change",
         "User: dadmin | OldTime: 2015-10-09T05%3A04%3A30.000941900Z | NewTime: "
         "2015-10-09T05%3A04%3A30.000000000Z | Process: "
         "C%3A\\Windows\\WinSxS\\amd64_microsoft-windows-com-surrogate-core_31bf3856ad364e35_6.3."
         "9600.16384_none_25a8f00faa8f185c\\dllhost.exe",
         "Success"},
        {"security-4663.xml", "File Access",
         "Outcome: Success | User: dadmin | Object: C%3A\\Documents\\HBI Data.txt | Access: 0x6 | "
         "Process: C%3A\\Windows\\System32\\notepad.exe",
         "Success"},
        {"security-4719.xml", "Audit Policy Change",
         "User: DC01$ | Category: Object Access | Subcategory: %25%2512807 | Changes: Success "
         "removed%2C Failure removed",
         "Success"},
        {"security-4720.xml", "User Mgmt", "User: dadmin | TargetUserName: ksmith", "Success"},
        {"security-1102.xml", "Audit Log Cleared", "User: dadmin", "Success"},
        {"security-6416.xml", "USB/Driver", "Device: SCSI\\Disk&Ven_Seagate&Prod_Expansion\\000000",
         "Success"},
        {"system-42-kernel-power.xml", "System Sleep", "System entering sleep/hibernation",
         "Success"},
        {"system-1-kernel-general.xml", "System Wake",
         "System Time Changed | NewTime: 2017-01-02T00%3A28%3A02.500000000Z", "Success"},
        {"system-41-kernel-power.xml", "Unexpected Shutdown",
         "BugcheckCode=0, BugcheckParameter1=0x0000000000000000, "
         "BugcheckParameter2=0x0000000000000000, BugcheckParameter3=0x0000000000000000",
         "Success"},
        // The document is Param2, the port Param6; the print events' own word.
        {"microsoft-windows-printservice-operational-307.xml", "Printing",
         "Doc: Print Document | User: regular | Printer: XPS | Action: Printed", "Success"},
        // User32 names its data in lower case.
        {"system-1074-user32.xml", "Shutdown/Restart Initiated",
         "User: NT AUTHORITY\\SYSTEM | Reason: Operating System%3A Upgrade (Planned) | Process: "
         "C%3A\\WINDOWS\\system32\\winlogon.exe (LAPTOP-9KUQNI2Q)",
         "Success"},
        // The device is in attributes of the UserData element.
        {"microsoft-windows-driverframeworks-usermode-operational-2003.xml", "USB/Driver",
         "Device: "
         "SWD\\WPDBUSENUM\\_??_USBSTOR#DISK&VEN_LEXAR&PROD_DIGITAL_FILM&REV_#W1.#______________"
         "0302080000002D74AE7900000000000&0#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B} | "
         "LifetimeId: {5B5CB3FD-BDA8-42E0-8DCD-50A1FD1FA199}",
         "Success"},
        {"microsoft-windows-driverframeworks-usermode-operational-2100.xml", "USB/Driver",
         "Device: SWD\\WPDBUSENUM\\{72D37FD9-05B1-11E6-8253-001A7DDA7113}#0000000000007E00 | "
         "LifetimeId: {9A4B17EA-9EC2-4A46-BE0B-480915F9A030}",
         "Success"},
    };
    // Each case gets the same four checks, with the file name attached to every failure message.
    for (const auto& tc : cases) {
        const auto r = parse(event_fixture(tc.file));
        ASSERT_TRUE(r) << tc.file;
        EXPECT_EQ(r->category, tc.category) << tc.file;
        EXPECT_EQ(summary_of(*r), tc.summary) << tc.file;
        EXPECT_EQ(last_field(*r), std::string("Outcome: ") + tc.outcome) << tc.file;
        // The parser leaves hash empty for every one of these renderings.
        EXPECT_EQ(r->hash, "") << tc.file;
    }
}

// The object's type decides the category; the process is named in the summary.
TEST(WindowsEventXml, ObjectTypeDecidesTheCategory) {
    // Each case rewrites one fixture's ObjectType element and names the category expected for the
    // result.
    struct Case {
        const char* file;
        const char* type;  // replaces "File"; nullptr drops the field
        const char* category;
    } cases[] = {
        {"security-4663.xml", "File", "File Access"},
        {"security-4663.xml", "Key", "Registry Access"},
        {"security-4663.xml", "Process", "Process Access"},
        {"security-4663.xml", "Token", "Object Access"},
        {"security-4663.xml", nullptr, "File Access"},
        {"security-4656.xml", "File", "File Access Request"},
        {"security-4656.xml", "Key", "Registry Access Request"},
        {"security-4656.xml", "Process", "Process Access Request"},
        {"security-4656.xml", "SymbolicLink", "Object Access Request"},
    };
    for (const auto& tc : cases) {
        // The search text is the ObjectType element exactly as both fixtures carry it. An empty
        // replacement removes the field, and 4663 then falls back to File Access.
        const std::string field = "<Data Name=\"ObjectType\">File</Data>";
        const auto r = parse(replace_all(
            event_fixture(tc.file), field,
            tc.type ? "<Data Name=\"ObjectType\">" + std::string(tc.type) + "</Data>" : ""));
        ASSERT_TRUE(r) << tc.file << " " << (tc.type ? tc.type : "none");
        EXPECT_EQ(r->category, tc.category) << tc.file << " " << (tc.type ? tc.type : "none");
        // The process suffix is the same whatever the object type is, so the category choice does
        // not change how the summary ends.
        EXPECT_TRUE(summary_of(*r).ends_with(" | Process: C%3A\\Windows\\System32\\notepad.exe"))
            << summary_of(*r);
    }
}

// The process named: the started one, else the acting one, else the caller; "-" names none.
TEST(WindowsEventXml, ProcessNamedInTheSummary) {
    // Each EventData block replaces 4720's data wholly. User and TargetUserName are therefore
    // absent and read N/A, and only the process choice varies.
    struct Case {
        const char* data;
        const char* summary;
    } cases[] = {
        {"<Data Name=\"ProcessName\">C:\\a.exe</Data><Data "
         "Name=\"NewProcessName\">C:\\b.exe</Data>",
         "User: N/A | TargetUserName: N/A | Process: C%3A\\b.exe"},
        {"<Data Name=\"CallerProcessName\">C:\\c.exe</Data>",
         "User: N/A | TargetUserName: N/A | Process: C%3A\\c.exe"},
        {"<Data Name=\"ProcessName\">-</Data><Data Name=\"CallerProcessName\">C:\\c.exe</Data>",
         "User: N/A | TargetUserName: N/A | Process: C%3A\\c.exe"},
        {"<Data Name=\"ProcessName\">-</Data>", "User: N/A | TargetUserName: N/A"},
    };
    // The cases expect NewProcessName to win over ProcessName, and CallerProcessName to be used
    // when ProcessName is "-". A lone "-" adds no Process part at all.
    for (const auto& tc : cases) {
        const auto r = parse(
            with_data("security-4720.xml", std::string("<EventData>") + tc.data + "</EventData>"));
        ASSERT_TRUE(r) << tc.data;
        EXPECT_EQ(summary_of(*r), tc.summary) << tc.data;
    }
}

// The Security channel's message codes in words; codes the table lacks stay.
TEST(WindowsEventXml, SecurityMessageCodes) {
    // The cases expect a value made only of codes, split by whitespace or commas, to come back as
    // a ", "-joined list with trailing whitespace gone. Codes inside other text are replaced in
    // place, keeping the text around them. A "%%" not followed by digits stays as written.
    struct Case {
        const char* value;
        const char* text;
    } cases[] = {
        {"%%4417 %%4418",
         "WriteData (or AddFile), AppendData (or AddSubdirectory or CreatePipeInstance)"},
        {"%%1538\n\t\t\t\t%%4432\n\t\t\t\t%%4435\n\t\t\t\t",
         "READ_CONTROL, Query key value, Enumerate sub-keys"},
        {"%%8449, %%8451", "Success Added, Failure added"},
        {"%%4484", "Read from process memory"},
        {"%%2313", "Unknown user name or bad password."},
        {"%%1842", "Yes"},
        {"%%8274", "Object Access"},
        {"%%12807", "%%12807"},
        {"%%1538 %%99999", "READ_CONTROL, %%99999"},
        {"%%1538: %%1804 %%1541: %%1809", "READ_CONTROL: %%1804 SYNCHRONIZE: %%1809"},
        {"100%% sure", "100%% sure"},
        {"%%", "%%"},
        {"", ""},
        {"plain", "plain"},
    };
    // security_message_text is called directly here, without parsing an event, so only the code
    // translation is tested.
    for (const auto& tc : cases) EXPECT_EQ(security_message_text(tc.value), tc.text) << tc.value;
}

// Codes are read only in the Security channel's own events.
TEST(WindowsEventXml, MessageCodesOnlyFromTheSecurityAuditing) {
    // The real 4663 comes from Microsoft-Windows-Security-Auditing, so its AccessList codes are
    // turned into words before the ", " is escaped as %2C.
    const auto security = parse(event_fixture("security-4663.xml"));
    ASSERT_TRUE(security);
    EXPECT_NE(security->details->find(
                  "| AccessList: WriteData (or AddFile)%2C AppendData (or AddSubdirectory or "
                  "CreatePipeInstance) |"),
              std::string::npos)
        << *security->details;
    // Renaming the provider turns the translation off. The raw codes then only get their percent
    // signs escaped: %%4417 becomes %25%254417.
    const auto other = parse(replace_all(event_fixture("security-4663.xml"),
                                         "Microsoft-Windows-Security-Auditing", "Some-Provider"));
    ASSERT_TRUE(other);
    EXPECT_NE(other->details->find("| AccessList: %25%254417 %25%254418 |"), std::string::npos)
        << *other->details;
}

// UserData nested far deeper than a call stack would take: read whole, in document order.
TEST(WindowsEventXml, DeeplyNestedUserDataReads) {
    // 200000 nested elements would overflow the stack of a parser that recursed once per level, so
    // this test expects the nesting to be walked without recursion.
    constexpr int DEPTH = 200000;
    std::string block = "<UserData>";
    // Each level adds "<a>" (3 bytes) and "</a>" (4 bytes). Reserving 8 bytes per level plus 64
    // covers the leaf, the tail and the wrapper without a reallocation.
    block.reserve(DEPTH * 8 + 64);
    for (int i = 0; i < DEPTH; ++i) block += "<a>";
    block += "<SubjectUserName>deep</SubjectUserName>";
    for (int i = 0; i < DEPTH; ++i) block += "</a>";
    block += "<Tail>t</Tail></UserData>";
    const auto r = parse(with_data("security-1102.xml", block));
    ASSERT_TRUE(r);
    // The 1102 summary finds SubjectUserName even at the bottom of the nesting.
    EXPECT_TRUE(r->details->starts_with("User: deep | ")) << r->details->substr(0, 80);
    // The leaf's field comes before Tail, so fields follow document order across the whole depth.
    EXPECT_TRUE(r->details->ends_with("| SubjectUserName: deep | Tail: t | Outcome: Success"))
        << r->details->substr(r->details->size() - 80);
}

TEST(WindowsEventXml, RecordFieldsOfA4624) {
    // In UTC the local timestamp keeps the clock time of the UTC creation time, dropping only the
    // fraction and the Z.
    TimeZoneForTest utc("UTC0");
    const auto r = parse(event_fixture("security-4624.xml"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->event_id, "4624");
    EXPECT_EQ(r->timestamp, "2015-11-12 00:24:35");
    // timestamp_iso keeps the SystemTime attribute exactly as written, fraction included.
    EXPECT_EQ(r->timestamp_iso, "2015-11-12T00:24:35.079785200Z");
    EXPECT_EQ(r->source, "Microsoft-Windows-Security-Auditing");
    // The system fields in document order, the five named cases by their keys.
    EXPECT_NE(
        r->details->find(" | ProviderName: Microsoft-Windows-Security-Auditing | ProviderGuid: "
                         "{54849625-5478-4994-A5BA-3E3B0328C30D} | EventID: 4624 | Version: 2 | "
                         "Level: 0 | Task: 12544 | Opcode: 0 | Keywords: 0x8020000000000000 | "
                         "TimeCreated: 2015-11-12T00%3A24%3A35.079785200Z | EventRecordID: 211 | "
                         "ActivityID: {00D66690-1CDF-0000-AC66-D600DF1CD101} | RelatedActivityID:  "
                         "| ProcessID: 716 | ThreadID: 760 | Channel: Security | Computer: "
                         "WIN-GG82ULGC9GO | UserID:  | SubjectUserSid: S-1-5-18 | "),
        std::string::npos)
        << *r->details;
}

// The print event's Data elements have no Name attribute, so each is kept as ParamN, with N its
// position. The colon in the Param6 URL is escaped as %3A.
TEST(WindowsEventXml, PrintEventKeepsEveryParam) {
    const auto r = parse(event_fixture("microsoft-windows-printservice-operational-307.xml"));
    ASSERT_TRUE(r);
    EXPECT_NE(r->details->find("| DocumentPrinted:  | Param1: 4 | Param2: Print Document | Param3: "
                               "regular | Param4: \\\\DESKTOP-PRINTINGFUN | Param5: XPS | Param6: "
                               "https%3A//somewhere.on.azure.com/printers/af/.printer | Param7: "
                               "69009 | Param8: 1 | Outcome: Success"),
              std::string::npos)
        << *r->details;
}

// The UserData element is listed with an empty value, followed by its attributes as fields of
// their own, before its child elements.
TEST(WindowsEventXml, DriverAttributesBecomeFieldsAfterTheElementsText) {
    const auto r =
        parse(event_fixture("microsoft-windows-driverframeworks-usermode-operational-2100.xml"));
    ASSERT_TRUE(r);
    // Namespace declarations are not fields; a later Argument replaces the earlier ones.
    EXPECT_NE(r->details->find("| UMDFHostDeviceRequest:  | instance: "
                               "SWD\\WPDBUSENUM\\{72D37FD9-05B1-11E6-8253-001A7DDA7113}#"
                               "0000000000007E00 | lifetime: {9A4B17EA-9EC2-4A46-BE0B-"
                               "480915F9A030} | Request:  | major: 22 | minor: 2 | Argument: 0x0 "
                               "| Status: 3221225659 | Outcome: Success"),
              std::string::npos)
        << *r->details;
    // No namespace declaration reaches the details in any form.
    EXPECT_EQ(r->details->find("xmlns"), std::string::npos);
}

// Each UserData block replaces the driver event's data, and the case names the device summary it
// must give.
TEST(WindowsEventXml, DeviceSummaryForms) {
    struct Case {
        const char* user_data;
        const char* summary;
    } cases[] = {
        // LifetimeId present but empty still appends; it wins over the attribute.
        {"<UserData><E instance=\"A\" lifetime=\"L\"><LifetimeId></LifetimeId>"
         "<LifetimeId> </LifetimeId></E></UserData>",
         "Device: A | LifetimeId: "},
        {"<UserData><E><InstanceId>I</InstanceId><DeviceId>D</DeviceId></E></UserData>",
         "Device: I"},
        {"<UserData><E><InstanceId> </InstanceId><DeviceInstanceId>X</DeviceInstanceId></E>"
         "</UserData>",
         "Device: X"},
        {"<UserData><E other=\"1\"/></UserData>", "Device: Unknown Device"},
    };
    for (const auto& tc : cases) {
        const auto r = parse(with_data(
            "microsoft-windows-driverframeworks-usermode-operational-2003.xml", tc.user_data));
        ASSERT_TRUE(r) << tc.user_data;
        EXPECT_EQ(summary_of(*r), tc.summary) << tc.user_data;
    }
}

// A Data element without a Name, or with an empty one, is named Param plus its position among all
// Data elements. That is why the second and fourth elements become Param2 and Param4, even though
// named ones sit between them.
TEST(WindowsEventXml, PositionalAndNamedData) {
    const auto r = parse(with_data("security-4663.xml",
                                   "<EventData><Data Name=\"SubjectUserName\">dadmin</Data>"
                                   "<Data>Security</Data><Data Name=\"ObjectName\">C:\\a.txt</Data>"
                                   "<Data Name=\"\"> x </Data></EventData>"));
    ASSERT_TRUE(r);
    // The value " x " keeps its outer spaces, written as %20, so positional values are not
    // trimmed.
    EXPECT_NE(r->details->find("| SubjectUserName: dadmin | Param2: Security | ObjectName: "
                               "C%3A\\a.txt | Param4: %20x%20 | Outcome: Success"),
              std::string::npos)
        << *r->details;
}

// Both blocks are inserted in the place of 4663's EventData, so the event carries EventData
// followed by UserData.
TEST(WindowsEventXml, UserDataReplacesEventData) {
    const auto r = parse(with_data("security-4663.xml",
                                   "<EventData><Data Name=\"SubjectUserName\">dadmin</Data>"
                                   "<Data Name=\"ObjectName\">C:\\a.txt</Data></EventData>"
                                   "<UserData><Ev><Deep><SubjectUserName>\n  other\n</"
                                   "SubjectUserName></Deep></Ev></UserData>"));
    ASSERT_TRUE(r);
    // SubjectUserName from UserData, trimmed of its newlines and spaces, wins over the EventData
    // one. ObjectName, found only in EventData, is still used. There is no AccessMask, so Access
    // reads N/A.
    EXPECT_EQ(summary_of(*r), "Outcome: Success | User: other | Object: C%3A\\a.txt | Access: N/A");
}

TEST(WindowsEventXml, FailureOutcomeRules) {
    // 4625: no outcome appended to the summary, the field list ends with it.
    const auto logon = parse(event_fixture("security-4625.xml"));
    ASSERT_TRUE(logon);
    EXPECT_EQ(summary_of(*logon),
              "User: Auditor | IP: 127.0.0.1 | Logon: Interactive | Workstation: DC01 | Reason: "
              "Account locked out. | Process: C%3A\\Windows\\System32\\winlogon.exe");
    EXPECT_EQ(last_field(*logon), "Outcome: Failure");

    // 4663 marked as failure: its summary already names the outcome.
    const auto access = parse(replace_all(event_fixture("security-4663.xml"), "0x8020000000000000",
                                          "0x8010000000000000"));
    ASSERT_TRUE(access);
    EXPECT_EQ(
        summary_of(*access),
        "Outcome: Failure | User: dadmin | Object: C%3A\\Documents\\HBI Data.txt | Access: 0x6 | "
        "Process: C%3A\\Windows\\System32\\notepad.exe");
    // The summary opens with "Outcome: Failure" at 0, so a search starting at 10 skips it. The
    // next match must be the last "Outcome" in the details, which leaves no other outcome field
    // between them.
    EXPECT_EQ(access->details->find("Outcome: Failure", 10), access->details->rfind("Outcome"));

    // An id without a summary rule and without data, marked as failure.
    auto bare =
        replace_all(with_data("security-1102.xml", ""), "0x4020000000000000", "0x4010000000000000");
    // Event 6005 has no summary rule and no data, so the summary is empty and the details begin
    // with the separator. rfind from 0 here is a prefix check.
    const auto startup = parse(replace_all(bare, "<EventID>1102<", "<EventID>6005<"));
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->details->rfind(" | Outcome: Failure | ProviderName: ", 0), 0u)
        << *startup->details;
    // A cleared log that names nobody says so.
    const auto cleared = parse(bare);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(summary_of(*cleared), "User: N/A | Outcome: Failure");

    // 4656 of the real file is a failure by its keyword: the audit-failure bit.
    const auto request = parse(event_fixture("security-4656.xml"));
    ASSERT_TRUE(request);
    EXPECT_EQ(last_field(*request), "Outcome: Failure");
}

// Case pairs give a Keywords text and whether it must count as an audit failure.
TEST(WindowsEventXml, AuditFailureBit) {
    struct Case {
        const char* keywords;
        bool failure;
    } cases[] = {
        {"0x8010000000000000", true},
        {"0x0010000000000000", true},
        {"0X8010000000000000", true},
        {"8010000000000000", true},
        {"0x8020000000000000", false},
        {"0x4000000000000840", false},
        {"0x0", false},
        {"", false},
        {"0x", false},
        {"zz", false},
        {"-0x10", false},
        {"0x1_0", false},
        {"0x1"
         "0010000000000000",
         true},  // wider than 64 bits: the bit keeps its place
    };
    // keywords_mark_audit_failure is checked directly, without building an event.
    for (const auto& tc : cases)
        EXPECT_EQ(keywords_mark_audit_failure(tc.keywords), tc.failure) << tc.keywords;
}

// Each case swaps the 4663 fixture's Keywords element, and the outcome must follow from it alone.
TEST(WindowsEventXml, OutcomeByKeywordsInTheEvent) {
    struct Case {
        const char* keywords_element;
        const char* outcome;
    } cases[] = {
        {"<Keywords>0x8010000000000000</Keywords>", "Failure"},
        {"<Keywords>not hex</Keywords>", "Success"},
        {"", "Success"},  // missing: "0x0"
    };
    for (const auto& tc : cases) {
        const auto xml =
            replace_all(event_fixture("security-4663.xml"),
                        "<Keywords>0x8020000000000000</Keywords>", tc.keywords_element);
        const auto r = parse(xml);
        ASSERT_TRUE(r) << tc.keywords_element;
        EXPECT_EQ(last_field(*r), std::string("Outcome: ") + tc.outcome) << tc.keywords_element;
    }
    // 4624 is a success whatever its keywords say.
    const auto logon = parse(replace_all(event_fixture("security-4624.xml"), "0x8020000000000000",
                                         "0x8010000000000000"));
    EXPECT_EQ(last_field(*logon), "Outcome: Success");
}

TEST(WindowsEventXml, LocalTime) {
    // POSIX TZ with a UTC offset of -1 means one hour east of UTC. So 14:22:10Z reads 15:22:10,
    // and 23:30Z on 31 December rolls into the next year.
    TimeZoneForTest ahead("<+01>-1");
    struct Case {
        const char* created;
        const char* timestamp;
    } cases[] = {
        {"2024-03-05T14:22:10.1234567Z", "2024-03-05 15:22:10"},
        {"2024-03-05T14:22:10Z", "2024-03-05 15:22:10"},
        {"2024-03-05T14:22:10.1Z", "2024-03-05 15:22:10"},
        {"2024-12-31T23:30:00.000000000Z", "2025-01-01 00:30:00"},
        {"2024-03-05T14:22:10+02:00", "2024-03-05 13:22:10"},
        {"2024-03-05T14:22:10", "2024-03-05 14:22:10"},  // no zone: local already
        {"2024-03-05 14:22:10.5Z", "2024-03-05 15:22:10"},
    };
    for (const auto& tc : cases) {
        const auto xml = replace_all(event_fixture("security-4624.xml"),
                                     "2015-11-12T00:24:35.079785200Z", tc.created);
        const auto r = parse(xml);
        ASSERT_TRUE(r) << tc.created;
        EXPECT_EQ(r->timestamp, tc.timestamp) << tc.created;
        // timestamp_iso is the raw attribute in every case, whatever zone or form it had.
        EXPECT_EQ(r->timestamp_iso, tc.created);
    }
}

TEST(WindowsEventXml, UnreadableTimeGivesTheCurrentTime) {
    // UTC makes the frozen clock read 12:00:00 exactly.
    TimeZoneForTest utc("UTC0");
    // A date that does not exist (30 February), an hour of 25, and a dot with no digits after it
    // all count as unreadable, just like an empty or non-date text.
    for (const char* created : {"", "yesterday", "2024-02-30T10:00:00Z", "2024-03-05T25:00:00Z",
                                "2024-03-05T14:22:10.Z"}) {
        const auto r = parse(replace_all(event_fixture("security-4624.xml"),
                                         "2015-11-12T00:24:35.079785200Z", created));
        ASSERT_TRUE(r) << created;
        EXPECT_EQ(r->timestamp, "2024-06-01 12:00:00") << created;
    }
    // Without a TimeCreated element, the clock supplies the timestamp and timestamp_iso stays
    // empty.
    const auto no_time = parse(replace_all(event_fixture("security-4624.xml"),
                                           "<TimeCreated SystemTime=\"2015-11-12T00:24:35."
                                           "079785200Z\" />",
                                           ""));
    ASSERT_TRUE(no_time);
    EXPECT_EQ(no_time->timestamp, "2024-06-01 12:00:00");
    EXPECT_EQ(no_time->timestamp_iso, "");
}

TEST(WindowsEventXml, DataFieldNamedLikeASystemFieldTakesItsPlace) {
    // The data field ProcessID is 1234, while the System element in the fixture gives 516.
    const auto r = parse(with_data("security-4663.xml",
                                   "<EventData><Data Name=\"ProcessID\">1234</Data>"
                                   "<Data Name=\"SubjectUserName\">dadmin</Data></EventData>"));
    ASSERT_TRUE(r);
    // The data value takes the system field's place in the field order, just before ThreadID.
    EXPECT_NE(r->details->find("| ProcessID: 1234 | ThreadID: 524 |"), std::string::npos)
        << *r->details;
    EXPECT_EQ(r->details->find("ProcessID: 516"), std::string::npos);
    // The first and last ProcessID match are at the same position, so the name appears once and is
    // not written twice.
    EXPECT_EQ(r->details->find("ProcessID"), r->details->rfind("ProcessID"));
    // A data field "Outcome" is replaced in place by the outcome.
    const auto o = parse(with_data("security-4663.xml",
                                   "<EventData><Data Name=\"Outcome\">x</Data>"
                                   "<Data Name=\"Last\">y</Data></EventData>"));
    ASSERT_TRUE(o);
    // A data field named Outcome keeps its position and gets the computed outcome, so Last still
    // follows it.
    EXPECT_NE(o->details->find("| Outcome: Success | Last: y"), std::string::npos) << *o->details;
}

TEST(WindowsEventXml, SystemChildrenWithoutTextGiveTheirAttributes) {
    // Channel is reduced to whitespace, and two textless elements are added after it: one with
    // attributes, one bare.
    const auto xml = replace_all(event_fixture("security-4624.xml"), "<Channel>Security</Channel>",
                                 "<Channel>  </Channel><Extra a=\"1\" b=\"2\"/><Empty/>");
    const auto r = parse(xml);
    ASSERT_TRUE(r);
    EXPECT_NE(r->details->find("| EventRecordID: 211 | ActivityID: "), std::string::npos);
    // A textless element with attributes gives one Element_attribute field per attribute, in
    // attribute order.
    EXPECT_NE(r->details->find("| Extra_a: 1 | Extra_b: 2 | Computer: "), std::string::npos)
        << *r->details;
    // A whitespace-only Channel is dropped entirely, as is an element with neither text nor
    // attributes.
    EXPECT_EQ(r->details->find("Channel"), std::string::npos);
    EXPECT_EQ(r->details->find("Empty"), std::string::npos);
}

TEST(WindowsEventXml, SourceAndCategoryEdges) {
    auto no_provider = replace_all(event_fixture("system-42-kernel-power.xml"),
                                   "<Provider Name=\"Microsoft-Windows-Kernel-Power\" "
                                   "Guid=\"{331C3B3A-2005-44C2-AC5E-77220C37D6B4}\"/>",
                                   "");
    auto r = parse(no_provider);
    ASSERT_TRUE(r);
    // With no Provider element the source is Unknown. A Provider without a Name attribute gives an
    // empty source instead, as the next case shows.
    EXPECT_EQ(r->source, "Unknown");
    r = parse(replace_all(event_fixture("system-42-kernel-power.xml"),
                          "Name=\"Microsoft-Windows-Kernel-Power\" ", ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, "");
    // Event 1 by its provider.
    r = parse(replace_all(event_fixture("system-1-kernel-general.xml"), "Kernel-General",
                          "Power-Troubleshooter"));
    ASSERT_TRUE(r);
    // Event 1 picks its summary by provider name, so the same id gives another summary under
    // Power-Troubleshooter.
    EXPECT_EQ(summary_of(*r), "System Woke Up | Source: Unknown");
    r = parse(replace_all(event_fixture("system-1-kernel-general.xml"), "Kernel-General", "Other"));
    ASSERT_TRUE(r);
    // Under an unrecognised provider, event 1 keeps its category from the id and only the summary
    // turns generic.
    EXPECT_EQ(summary_of(*r), "System Event (Wake/Time)");
    EXPECT_EQ(r->category, "System Wake");
    // An id outside the map, and one that is no number.
    for (const char* id : {"9999", "x1"}) {
        r = parse(replace_all(event_fixture("system-42-kernel-power.xml"), "<EventID>42</EventID>",
                              std::string("<EventID>") + id + "</EventID>"));
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(r->category, "Unknown") << id;
        EXPECT_EQ(r->event_id, id);
    }
}

TEST(WindowsEventXml, SkippedRenderings) {
    const std::string good = event_fixture("security-4624.xml");
    // Each rendering must be refused: empty, not XML, cut off, two roots, no System element, no
    // EventID, a whitespace-only EventID, or an EventID that sits outside Event/System.
    const std::string skipped[] = {
        "",
        "not xml",
        good.substr(0, good.size() / 2),  // cut off
        good + good,                      // two events where one is expected
        replace_all(replace_all(good, "<System>", "<Other>"), "</System>", "</Other>"),
        replace_all(good, "<EventID>4624</EventID>", ""),
        replace_all(good, "<EventID>4624</EventID>", "<EventID>  </EventID>"),
        "<Event><EventData><System><EventID>1</EventID></System></EventData></Event>",
    };
    // parse gives an empty optional for each of these, and does not throw.
    for (const auto& xml : skipped) EXPECT_FALSE(parse(xml)) << xml.substr(0, 200);
}

TEST(WindowsEventXml, NamespacePrefixesAreDropped) {
    // Every element uses the e: prefix, which is stripped before names are matched, so Event,
    // System and Data are still found.
    const std::string xml =
        "<e:Event xmlns:e=\"http://schemas.microsoft.com/win/2004/08/events/event\"><e:System>"
        "<e:Provider Name=\"P\"/><e:EventID>4647</e:EventID></e:System><e:EventData>"
        "<e:Data Name=\"TargetUserName\">bob</e:Data></e:EventData></e:Event>";
    const auto r = parse(xml);
    ASSERT_TRUE(r);
    EXPECT_EQ(summary_of(*r), "User: bob");
}

TEST(WindowsEventXml, StreamOfRenderings) {
    const std::string a = event_fixture("security-4647.xml");
    const std::string b = event_fixture("system-42-kernel-power.xml");
    const auto categories = windows_event_categories();
    // The stream parser takes no clock. The XML declaration and whitespace between top-level
    // events are accepted.
    const auto events = parse_windows_event_stream(
        "<?xml version=\"1.0\"?>\n" + a + "\n" + b + "\n<Event/>\n", categories);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]->event_id, "4647");
    EXPECT_EQ(events[1]->event_id, "42");
    // An Event without an id keeps its slot as an empty entry, so results stay aligned with the
    // input order.
    EXPECT_FALSE(events[2]);
    // Trailing text or a cut-off event makes the whole stream throw, not just lose its last entry.
    EXPECT_THROW(parse_windows_event_stream(a + "junk", categories), std::invalid_argument);
    EXPECT_THROW(parse_windows_event_stream(a.substr(0, 100), categories), std::invalid_argument);
}

// wevtutil qe CHANNEL /f:xml /e:Events: the events inside one "Events" root, each its own.
TEST(WindowsEventXml, EventsRootAsWevtutilWritesIt) {
    const auto categories = windows_event_categories();
    const auto events =
        parse_windows_event_stream(event_fixture("wevtutil-qe-events.xml"), categories);
    // Each Event under the Events root becomes its own entry, in file order.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]->event_id, "4624");
    EXPECT_EQ(events[1]->event_id, "4625");
    EXPECT_EQ(events[2]->event_id, "42");
    // An event without an id inside it is skipped alone; text inside the root is refused.
    const std::string a = event_fixture("security-4647.xml");
    // The empty Event fills the first slot with an empty entry, and the real event after it still
    // parses.
    const auto mixed = parse_windows_event_stream("<Events><Event/>" + a + "</Events>", categories);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_FALSE(mixed[0]);
    EXPECT_EQ(mixed[1]->event_id, "4647");
    // An Events root holding only CR/LF whitespace gives no entries and no error.
    EXPECT_TRUE(parse_windows_event_stream("<Events>\r\n</Events>", categories).empty());
    EXPECT_THROW(parse_windows_event_stream("<Events>junk" + a + "</Events>", categories),
                 std::invalid_argument);
    // An Events root that is never closed throws, just like stray text inside it.
    EXPECT_THROW(parse_windows_event_stream("<Events>" + a, categories), std::invalid_argument);
}

}  // namespace
}  // namespace velk
