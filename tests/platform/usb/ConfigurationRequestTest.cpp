#include "platform/usb/ConfigurationRequest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace usb {
namespace {

// A small configuration written as typed records: interface 0 (control, no endpoints),
// interface 1 with an empty alternate setting 0 and a setting 1 holding two isochronous
// endpoints, and a class-specific descriptor in between that the walks must step over.
#pragma pack(push, 1)
struct SmallSet {
  ConfigurationDescriptor config;
  InterfaceDescriptor control;
  uint8_t classSpecific[5];
  InterfaceDescriptor streamingAlt0;
  InterfaceDescriptor streamingAlt1;
  EndpointDescriptor out;
  EndpointDescriptor in;
};
#pragma pack(pop)

SmallSet MakeSmallSet() {
  SmallSet set{};
  set.config = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, sizeof(SmallSet), 2, 1, 0, 0x80, 50};
  set.control = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 0, 1, 1, 0x20, 0};
  set.classSpecific[0] = 5;
  set.classSpecific[1] = USB_CS_INTERFACE_DESCRIPTOR_TYPE;
  set.streamingAlt0 = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 1, 0, 0, 1, 2, 0x20, 0};
  set.streamingAlt1 = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 1, 1, 2, 1, 2, 0x20, 0};
  set.out = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x01, 0x05, 200, 1};
  set.in = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x82, 0x25, 100, 1};
  return set;
}

TEST(ConfigurationRequestTest, FindsInterfacesByEveryFilter) {
  SmallSet set = MakeSmallSet();
  struct Case {
    const char* what;
    int32_t number, alternate, cls, subclass, protocol;
    const InterfaceDescriptor* expected;
  };
  const Case cases[] = {
      {"interface 1 setting 0", 1, 0, kAnyValue, kAnyValue, kAnyValue, &set.streamingAlt0},
      {"interface 1 setting 1", 1, 1, kAnyValue, kAnyValue, kAnyValue, &set.streamingAlt1},
      {"first audio control by class", kAnyValue, kAnyValue, 1, 1, 0x20, &set.control},
      {"any interface at all", kAnyValue, kAnyValue, kAnyValue, kAnyValue, kAnyValue,
       &set.control},
      {"no such setting", 1, 2, kAnyValue, kAnyValue, kAnyValue, nullptr},
      {"no such class", kAnyValue, kAnyValue, 3, kAnyValue, kAnyValue, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseConfigurationDescriptorEx(&set.config, &set.config, c.number, c.alternate,
                                             c.cls, c.subclass, c.protocol),
              c.expected);
  }
  // A start position past the first match finds the next one.
  EXPECT_EQ(ParseConfigurationDescriptorEx(&set.config, &set.streamingAlt0 + 1, 1, kAnyValue,
                                           kAnyValue, kAnyValue, kAnyValue),
            &set.streamingAlt1);
}

TEST(ConfigurationRequestTest, MalformedSetsEndTheWalk) {
  struct Case {
    const char* what;
    void (*damage)(SmallSet&);
  };
  const Case cases[] = {
      // bLength 0 would loop forever on a naive walk.
      {"zero-length descriptor before the interface",
       [](SmallSet& s) { s.classSpecific[0] = 0; }},
      // A descriptor claiming more bytes than the set holds.
      {"descriptor runs past wTotalLength", [](SmallSet& s) { s.classSpecific[0] = 200; }},
      // The set is cut short before the interface: it must not be read.
      {"wTotalLength ends before the interface",
       [](SmallSet& s) { s.config.wTotalLength = offsetof(SmallSet, streamingAlt1) + 4; }},
      // An interface descriptor too short to hold its fields is not an interface.
      {"truncated interface descriptor", [](SmallSet& s) { s.streamingAlt1.bLength = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallSet set = MakeSmallSet();
    c.damage(set);
    EXPECT_EQ(ParseConfigurationDescriptorEx(&set.config, &set.config, 1, 1, kAnyValue,
                                             kAnyValue, kAnyValue),
              nullptr);
  }
}

TEST(ConfigurationRequestTest, ParseDescriptorsFindsTypesInsideTheSet) {
  SmallSet set = MakeSmallSet();
  const CommonDescriptor* endpoint =
      ParseDescriptors(&set, sizeof set, &set, USB_ENDPOINT_DESCRIPTOR_TYPE);
  EXPECT_EQ(static_cast<const void*>(endpoint), &set.out);
  EXPECT_EQ(static_cast<const void*>(ParseDescriptors(&set, sizeof set, &set.out + 1,
                                                      USB_ENDPOINT_DESCRIPTOR_TYPE)),
            &set.in);
  // The last descriptor reaches the end exactly; one byte less and it is outside the set.
  EXPECT_EQ(ParseDescriptors(&set, sizeof set - 1, &set.out + 1, USB_ENDPOINT_DESCRIPTOR_TYPE),
            nullptr);
}

TEST(ConfigurationRequestTest, SelectConfigurationRequestHasOneRecordPerInterface) {
  SmallSet set = MakeSmallSet();
  InterfaceListEntry list[] = {
      {&set.control, nullptr}, {&set.streamingAlt1, nullptr}, {nullptr, nullptr}};
  Urb* urb = CreateConfigurationRequestEx(&set.config, list);
  ASSERT_NE(urb, nullptr);
  EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  // 40 bytes of header and handles, 24 per interface, 24 per pipe.
  EXPECT_EQ(urb->UrbHeader.Length, 40 + 2 * 24 + 2 * 24);
  EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, &set.config);

  InterfaceInformation* first = list[0].Interface;
  InterfaceInformation* second = list[1].Interface;
  EXPECT_EQ(first, &urb->UrbSelectConfiguration.Interface);
  EXPECT_EQ(first->Length, 24);
  EXPECT_EQ(first->NumberOfPipes, 0u);
  EXPECT_EQ(first->InterfaceNumber, 0);
  EXPECT_EQ(NextInterfaceInformation(*urb, first), second);
  EXPECT_EQ(second->Length, 24 + 2 * 24);
  EXPECT_EQ(second->InterfaceNumber, 1);
  EXPECT_EQ(second->AlternateSetting, 1);
  ASSERT_EQ(second->NumberOfPipes, 2u);
  EXPECT_EQ(second->Pipes[1].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
  EXPECT_EQ(NextInterfaceInformation(*urb, second), nullptr);
  kernel::FreePool(urb, kUsbdRequestTag);

  InterfaceListEntry empty[] = {{nullptr, nullptr}};
  EXPECT_EQ(CreateConfigurationRequestEx(&set.config, empty), nullptr);
}

TEST(ConfigurationRequestTest, SelectConfigurationRequestFailsWhenThePoolRefuses) {
  SmallSet set = MakeSmallSet();
  InterfaceListEntry list[] = {{&set.control, nullptr}, {nullptr, nullptr}};
  kernel::FailNthAllocation(kUsbdRequestTag, 1);
  EXPECT_EQ(CreateConfigurationRequestEx(&set.config, list), nullptr);
  kernel::ClearPoolFaults();
}

}  // namespace
}  // namespace usb
