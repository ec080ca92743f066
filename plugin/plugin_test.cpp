/*
 * Pins the exact JSON that the plug-in's metadata turns into, so a changed name, description, flag
 * or field order fails here.
 */
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <iostream>

#include "host-kit/quenlo/terminal/ui.h"
#include "platform/io/reader.h"
#include "plugin/commands/commands.h"

namespace plugin {
namespace {

TEST(PluginTest, MetadataJson) {
  // Set up before GetMetadata, which asks the commands code for the namespace description and the
  // command list.
  commands::InitWithUI(
      host_kit::quenlo::terminal::NewUI(platform::io::FromString(""), std::cout, std::cerr));
  Plugin p;
  host_kit::plugin::PluginMetadata metadata = p.GetMetadata();
  // The start routine puts the kit version in before writing.
  metadata.SDKVersion = host_kit::plugin::VersionType{0, 5, 0};
  auto json = host_kit::plugin::MarshalMetadata(metadata);
  // Fatal, because the text compared below means nothing when marshalling has failed.
  ASSERT_TRUE(json.ok()) << json.error.Message();
  // The whole text is compared, field order included. A list that was not given is written as
  // null, as in the top-level Aliases, while the namespace's one alias gives ["pn"].
  EXPECT_EQ(json.value,
            R"({"Name":"pelorin","Aliases":null,"Version":{"Major":0,"Minor":0,"Build":3},)"
            R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},)"
            R"("Namespaces":[{"ParentName":"","Name":"pelorin","Aliases":["pn"],)"
            R"("Description":"Manage Pelorin.","Stage":""}],)"
            R"("Commands":[{"Namespace":"pelorin","Name":"classic","Alias":"","Aliases":["c"],)"
            R"("Description":"Manage Pelorin.","Usage":"classic [command] [options]",)"
            R"("Flags":null,"Hidden":false,"Stage":""},)"
            R"({"Namespace":"pelorin","Name":"help","Alias":"","Aliases":null,)"
            R"("Description":"Show help","Usage":"help [command]","Flags":null,"Hidden":true,)"
            R"("Stage":""},)"
            R"({"Namespace":"pelorin","Name":"--version","Alias":"","Aliases":["-v"],)"
            R"("Description":"","Usage":"","Flags":null,"Hidden":true,"Stage":""}],)"
            R"("SDKVersion":{"Major":0,"Minor":5,"Build":0},"DelegateBashCompletion":false})");
}

}  // namespace
}  // namespace plugin
