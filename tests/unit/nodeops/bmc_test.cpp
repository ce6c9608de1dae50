/*
 * Covers the steps around an ipmitool power command using strings alone: turning its printed text
 * into a result number, building its argument list, and checking the request body that supplies
 * the connection data. A body that passes becomes a BMCConInfo, the same type the argument list is
 * built from. A body that fails raises an ActionError with code 400 whose text is compared
 * exactly.
 */
#include "nodeops/bmc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using nodeops::BMCConInfo;
using util::ActionError;

// Results 0 to 3 stand for on, off, switched on and switched off, and carry no error; -1 is a
// failed session and -2 any other text. Line feeds are removed before comparing, so "Chassis
// Power\n is on" matches. A carriage return stays, and a warning line printed first becomes part
// of the text, so both give -2.
TEST(InterpretPowerOutput, MapsIpmitoolTexts) {
  struct Case {
    const char* output;
    int result;
    const char* error;
  };
  const Case cases[] = {
      {"Chassis Power is on\n", 0, ""},
      {"Chassis Power is on", 0, ""},
      {"Chassis Power is off\n", 1, ""},
      {"Chassis Power Control: Up/On\n", 2, ""},
      {"Chassis Power Control: Down/Off\n", 3, ""},
      {"\nChassis Power\n is on\n", 0, ""},  // every line feed goes, wherever it is
      {"Error: Unable to establish IPMI v2 / RMCP+ session\n", -1, "无法连接该节点，请检查配置"},
      {"Chassis Power Control: Cycle\n", -2, "未知错误请重试"},
      {"chassis power is on\n", -2, "未知错误请重试"},  // exact text only
      {"Chassis Power is on\r\n", -2, "未知错误请重试"},
      {"Unable to Get Channel Cipher Suites\nChassis Power is on\n", -2, "未知错误请重试"},
  };
  for (const Case& c : cases) {
    nodeops::PowerOutcome r = nodeops::InterpretPowerOutput(c.output);
    EXPECT_EQ(r.result, c.result) << c.output;
    EXPECT_EQ(r.error, c.error) << c.output;
    EXPECT_FALSE(r.empty_output);
  }
}

// The -E option makes ipmitool take the password from its environment, so it does not show in the
// process list as an argument would.
TEST(IpmiArgs, ThePasswordStaysOffTheCommandLine) {
  BMCConInfo info{"10.0.0.9", "admin", "Very-Secret-9", 0, ""};
  std::vector<std::string> args = nodeops::IpmiArgs(info, "status");
  EXPECT_EQ(args, (std::vector<std::string>{"ipmitool", "-H", "10.0.0.9", "-I", "lanplus", "-U",
                                            "admin", "-E", "power", "status"}));
  EXPECT_EQ(std::find(args.begin(), args.end(), "Very-Secret-9"), args.end());
}

// The address check comes first, and its single message also covers invalid JSON, an array and a
// numeric address. Only then do the field rules run, and their failures are joined by line feeds
// in one error. For the password, 8 characters pass while 7 and 21 fail; a name of 21 characters
// fails too. Unknown keys such as "x" are ignored.
TEST(ReadBMCConInfo, ChecksTheBody) {
  struct Case {
    std::string body;
    // Passed beside the body, not in it, but validated with the other fields: 256 characters are
    // too many.
    std::string nodename;
    std::string error;  // "" when accepted
  };
  const std::string key = "Key: 'BMCConInfo.";
  const Case cases[] = {
      {R"({"bmcip":"10.0.0.9","bmcname":"admin","bmcpasswd":"12345678"})", "", ""},
      {R"({"bmcip":"10.0.0.9","bmcname":"admin","bmcpasswd":"12345678","x":1})", "n1", ""},
      {R"({"bmcip":"10.0.0.9","bmcname":"admin","bmcpasswd":"1234567"})", "",
       key + "BMCPasswd' Error:Field validation for 'BMCPasswd' failed on the 'min' tag"},
      {R"({"bmcip":"10.0.0.9","bmcname":"admin","bmcpasswd":"123456789012345678901"})", "",
       key + "BMCPasswd' Error:Field validation for 'BMCPasswd' failed on the 'max' tag"},
      {R"({"bmcip":"10.0.0.9","bmcname":"abcdefghijklmnopqrstu","bmcpasswd":"12345678"})", "",
       key + "BMCName' Error:Field validation for 'BMCName' failed on the 'max' tag"},
      {R"({"bmcip":"10.0.0.9"})", "",
       key + "BMCName' Error:Field validation for 'BMCName' failed on the 'required' tag\n" + key +
           "BMCPasswd' Error:Field validation for 'BMCPasswd' failed on the 'required' tag"},
      // An IPv6 address passes the address check and fails the rule.
      {R"({"bmcip":"fe80::1","bmcname":"admin","bmcpasswd":"12345678"})", "",
       key + "BMCIP' Error:Field validation for 'BMCIP' failed on the 'ipv4' tag"},
      {R"({"bmcip":"10.0.0.256","bmcname":"admin","bmcpasswd":"12345678"})", "",
       "请输入正确的IP地址"},
      {R"({"bmcip":"bmc.example.org","bmcname":"admin","bmcpasswd":"12345678"})", "",
       "请输入正确的IP地址"},
      {R"({"bmcip":10,"bmcname":"admin","bmcpasswd":"12345678"})", "", "请输入正确的IP地址"},
      {R"(["10.0.0.9"])", "", "请输入正确的IP地址"},
      {"not json", "", "请输入正确的IP地址"},
      {R"({"bmcip":"10.0.0.9","bmcname":"admin","bmcpasswd":"12345678"})", std::string(256, 'n'),
       key + "Nodename' Error:Field validation for 'Nodename' failed on the 'max' tag"},
  };
  for (const Case& c : cases) {
    try {
      BMCConInfo info = nodeops::ReadBMCConInfo(c.body, c.nodename);
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, "") << c.body;
      EXPECT_EQ(info.BMCIP, "10.0.0.9");
      EXPECT_EQ(info.Nodename, c.nodename);
    } catch (const ActionError& e) {
      EXPECT_EQ(e.what(), c.error) << c.body;
      EXPECT_EQ(e.code(), 400);
    }
  }
}

}  // namespace
