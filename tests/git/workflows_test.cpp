/*
 * Tests for the workflow reader: parse_workflow turns one file's bytes into an optional
 * ActionInfo, and the cases pin down which trigger shapes get a file listed, where its name,
 * danger flag, description and inputs come from, and how YAML scalars become text. Smaller tests
 * cover is_destructive_workflow, workflow_description, sort_workflows, lower_text and the JSON
 * field order. The WorkflowRepoTest fixture builds a real git repository inside an isolated home.
 * It writes files, commits them and then calls collect_workflows or read_workflow_file, so those
 * results depend on the committed tree. with_input and single_input wrap a settings block into a
 * one-input manual workflow.
 */
#include "git/workflows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/env_guard.hpp"

// g++ 12 warns when a designated initializer leaves fields to their defaults,
// which is exactly what these tests use them for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenvar::git {
namespace {

using quenvar::testing::IsolatedHome;
using quenvar::testing::TempDir;

// A manual workflow whose single input has the given settings (block YAML,
// indented for the input's level).
std::string with_input(const std::string& settings) {
  // The settings are appended right after "campo:", so each of their lines must carry eight spaces
  // of indentation to become children of campo, e.g. "        type: boolean\n"; a less indented
  // line would leave campo null and start a sibling key.
  return "name: Con campo\n"
         "on:\n"
         "  workflow_dispatch:\n"
         "    inputs:\n"
         "      campo:\n" +
         settings;
}

// Throws instead of using ASSERT_* because gtest's fatal assertions only work in functions
// returning void, and this helper returns the input so it can sit inside EXPECT_EQ; gtest reports
// the exception as a test failure.
ActionInput single_input(const std::string& settings) {
  const auto info = parse_workflow("campo.yml", with_input(settings));
  if (!info) throw std::runtime_error("workflow not listed");
  // A file listed with zero or several inputs is as much a failure here as a file not listed,
  // since each case is meant to describe exactly campo.
  if (info->inputs.size() != 1) throw std::runtime_error("expected one input");
  return info->inputs.front();
}

// ---------------------------------------------------------------------------
// Which files are offered

TEST(ParseWorkflow, ListsOnlyFilesThatCanBeStartedByHand) {
  // Each pair is file content and whether the file is listed. Matching of "workflow_dispatch" and
  // of the "on" key is case-sensitive, so "Workflow_Dispatch" and "On" are refused. "yes" is not
  // read as a boolean key, and a present "on" member blocks the true fallback even when its value
  // is null.
  const std::pair<std::string, bool> cases[] = {
      // the three shapes of a trigger
      {"on: workflow_dispatch\n", true},
      {"on: [push, workflow_dispatch]\n", true},
      {"on:\n  - push\n  - workflow_dispatch\n", true},
      {"on:\n  push:\n  workflow_dispatch:\n", true},
      {"on:\n  push:\n    branches: [main]\n", false},
      {"on: push\n", false},
      {"on: [push, pull_request]\n", false},
      {"on: Workflow_Dispatch\n", false},
      // the key: YAML 1.2 reads an unquoted on as text; a boolean true key is
      // still accepted when there is no "on"
      {"\"on\": workflow_dispatch\n", true},
      {"'on': workflow_dispatch\n", true},
      {"true: workflow_dispatch\n", true},
      {"True: workflow_dispatch\n", true},
      {"!!bool true: workflow_dispatch\n", true},
      {"yes: workflow_dispatch\n", false},
      {"On: workflow_dispatch\n", false},
      {"false: workflow_dispatch\n", false},
      {"on: ~\ntrue: workflow_dispatch\n", false},  // an "on" member, even empty, is the trigger
      {"on: push\non: workflow_dispatch\n", false},  // a repeated key: the first counts
      // trigger values of other kinds, and tags
      {"on:\n", false},
      {"on: true\n", false},
      {"on: 1\n", false},
      {"on: !!str workflow_dispatch\n", true},
      {"on: !disparo workflow_dispatch\n", false},
      {"on: !disparo [workflow_dispatch]\n", false},
      {"on: [push, !disparo workflow_dispatch]\n", true},
      {"on: [push, [workflow_dispatch]]\n", false},
      {"on: {workflow_dispatch: x}\n", true},
      {"on: {\"workflow_dispatch\": null}\n", true},
      {"!raiz {on: workflow_dispatch}\n", true},  // the root is looked through for tags
      // not one usable document
      {"", false},
      {"# solo un comentario\n", false},
      {"   \n\n", false},
      {"---\n", false},
      {"- on: workflow_dispatch\n", false},
      {"workflow_dispatch\n", false},
      {"on: workflow_dispatch\n---\nname: otro\n", false},
      {"---\non: workflow_dispatch\n---\n", false},
      {"on: [workflow_dispatch\n", false},
      {"on: workflow_dispatch\n\tname: x\n", false},
      {"name: \"sin cerrar\non: workflow_dispatch\n", false},
      {"on: workflow_dispatch\njobs: {a: *nada}\n", false},
      // extra content is not examined
      {"on: workflow_dispatch\njobs: 3\n", true},
      {"%YAML 1.2\n---\non: workflow_dispatch\n...\n", true},
      {"\xEF\xBB\xBFon: workflow_dispatch\n", true},
  };
  for (const auto& [content, listed] : cases) {
    // Only presence is checked here; names, inputs and other fields are covered by the tests
    // below.
    EXPECT_EQ(parse_workflow("w.yml", content).has_value(), listed) << content;
  }
}

// Each of these is a manual trigger whose settings hold no usable input mapping: a null trigger
// value, a null inputs, inputs given as a sequence, or workflow_dispatch itself as a sequence. All
// are still listed, but with an empty input list.
TEST(ParseWorkflow, ManualStartWithoutSettingsHasNoInputs) {
  for (const std::string content : {"on: workflow_dispatch\n", "on: [push, workflow_dispatch]\n",
                                    "on:\n  workflow_dispatch:\n", "on:\n  workflow_dispatch: ~\n",
                                    "on:\n  workflow_dispatch:\n    inputs:\n",
                                    "on:\n  workflow_dispatch:\n    inputs: [a, b]\n",
                                    "on:\n  workflow_dispatch: [inputs]\n"}) {
    const auto info = parse_workflow("w.yml", content);
    ASSERT_TRUE(info) << content;
    EXPECT_TRUE(info->inputs.empty()) << content;
  }
}

// The name falls back to the given file name whenever "name" is missing or not text: an int, a
// boolean, null or a sequence. A quoted empty string is kept as "", !!str 42 gives "42", an
// unknown tag is looked through to its text, and of two name keys the first wins.
TEST(ParseWorkflow, NameComesFromTheFileOrItsFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"on: workflow_dispatch\n", "deploy.yml"},
      {"name: 42\non: workflow_dispatch\n", "deploy.yml"},
      {"name: true\non: workflow_dispatch\n", "deploy.yml"},
      {"name:\non: workflow_dispatch\n", "deploy.yml"},
      {"name: [a]\non: workflow_dispatch\n", "deploy.yml"},
      {"name: \"\"\non: workflow_dispatch\n", ""},
      {"name: Publicar web\non: workflow_dispatch\n", "Publicar web"},
      {"name: \"42\"\non: workflow_dispatch\n", "42"},
      {"name: !!str 42\non: workflow_dispatch\n", "42"},
      {"name: !titulo Publicar\non: workflow_dispatch\n", "Publicar"},
      {"name: Primero\nname: Segundo\non: workflow_dispatch\n", "Primero"},
      {"name: Ñandú · Año\non: workflow_dispatch\n", "Ñandú · Año"},
  };
  for (const auto& [content, name] : cases) {
    const auto info = parse_workflow("deploy.yml", content);
    ASSERT_TRUE(info) << content;
    EXPECT_EQ(info->name, name) << content;
    // file is always the path passed in, whatever the content says.
    EXPECT_EQ(info->file, "deploy.yml");
  }
}

// ---------------------------------------------------------------------------
// Danger, description, order

TEST(DestructiveWorkflow, MatchesTheStemsInAnyCase) {
  // Text and whether it counts as destructive. Comparison goes through case mapping, so
  // ELIMINACIÓN and UnInstall match. "borr a" fails because the stem is split by a space,
  // "Déstroy" because é is not e, and full-width letters because no folding to ASCII is done.
  const std::pair<std::string, bool> cases[] = {
      {"Borrar caché", true},     {"DESTROY ALL", true},    {"Eliminar copia", true},
      {"ELIMINACIÓN", true},      {"Desinstalar", true},    {"remove-old.yml", true},
      {"delete", true},           {"UnInstall", true},      {"Limpieza", false},
      {"Publicar", false},        {"", false},              {"borr a", false},
      {"Déstroy", false},         {"ＤＥＬＥＴＥ", false},  // full-width letters stay other letters
  };
  for (const auto& [text, danger] : cases) EXPECT_EQ(is_destructive_workflow(text), danger) << text;
}

// Either source marks the workflow: the first case has a harmless name but an uninstall file name,
// the second the reverse, and the last relies on the file name alone since there is no name.
TEST(DestructiveWorkflow, NameOrFileNameMarksTheWorkflow) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"uninstall.yml", "name: Limpieza\non: workflow_dispatch\n", true},
      {"limpieza.yml", "name: Borrar caché\non: workflow_dispatch\n", true},
      {"limpieza.yml", "name: Limpieza\non: workflow_dispatch\n", false},
      {"Delete.yaml", "on: workflow_dispatch\n", true},
  };
  for (const auto& [file, content, danger] : cases) {
    const auto info = parse_workflow(file, content);
    ASSERT_TRUE(info) << file;
    EXPECT_EQ(info->danger, danger) << file;
  }
}

// Pairs of content and expected description. Leading comment lines are joined with single spaces
// after one '#' and outer blanks (including BOM, NBSP and U+3000) are trimmed. A lower-case
// "name:" line is passed over only before the first comment line, so "# Antes\nname: Web\n#
// Después" stops at Antes. An empty "#" line counts as that first comment: it opens the block but
// adds no text, which is why "#\nname: Web\n# Más texto" yields nothing. Later, an empty "#" line
// inside the block is dropped. "---", any other key or a capitalised "Name:" ends the block.
TEST(WorkflowDescription, TakesTheLeadingComments) {
  const std::pair<std::string, std::string> cases[] = {
      {"# Publica la web\n# en producción\nname: Web\non: workflow_dispatch\n", "Publica la web en producción"},
      {"name: Web\n# Publica la web\non: workflow_dispatch\n", "Publica la web"},
      {"#\nname: Web\n# Más texto\non: workflow_dispatch\n", ""},
      {"---\n# Publica la web\non: workflow_dispatch\n", ""},
      {"## Uso\n#   con   espacios  \n", "# Uso con   espacios"},
      {"\n  # Primera\n\n\t# Segunda\r\non: x\n# Tarde\n", "Primera Segunda"},
      {"# Antes\nname: Web\n# Después\n", "Antes"},
      {"# Uno\n#\n# Dos\nname: x\n", "Uno Dos"},
      {"Name: Web\n# Publica\n", ""},  // only a lower-case name: is passed over
      {"name:Web\n# Publica\n", "Publica"},
      {"\xEF\xBB\xBF# Con marca de orden\non: x\n", "Con marca de orden"},
      {"\xC2\xA0# Tras espacio duro\xE3\x80\x80\n", "Tras espacio duro"},
      {"", ""},
      {"on: workflow_dispatch\n# Tarde\n", ""},
  };
  for (const auto& [content, description] : cases) EXPECT_EQ(workflow_description(content), description) << content;

  // parse_workflow fills ActionInfo::description from the same leading comments.
  const auto info = parse_workflow("web.yml", "# Publica la web\n# en producción\nname: Web\non: workflow_dispatch\n");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, "Publica la web en producción");
}

// Gives each entry the file name of its position ("0.yml", "1.yml", ...) so the sort tests can
// tell entries with equal or equal-lowercased names apart.
std::vector<ActionInfo> named(std::initializer_list<std::string> names) {
  std::vector<ActionInfo> list;
  int i = 0;
  for (const auto& n : names) list.push_back(ActionInfo{.file = fmt::format("{}.yml", i++), .name = n});
  return list;
}

// Joins name and file with "|" so one vector comparison checks both order and identity.
std::vector<std::string> names_and_files(const std::vector<ActionInfo>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.name + "|" + a.file);
  return out;
}

// With key "alfa" for both Alfa and alfa, a stable sort must keep them in input order 1 then 2,
// ahead of beta.
TEST(SortWorkflows, ByLowerCasedNameKeepingEqualNamesInOrder) {
  auto list = named({"beta", "Alfa", "alfa"});
  sort_workflows(list);
  EXPECT_EQ(names_and_files(list), (std::vector<std::string>{"Alfa|1.yml", "alfa|2.yml", "beta|0.yml"}));

  // All three lower-case to "alfa", so any reordering here would show the sort is not stable.
  list = named({"alfa", "ALFA", "Alfa"});
  sort_workflows(list);
  EXPECT_EQ(names_and_files(list), (std::vector<std::string>{"alfa|0.yml", "ALFA|1.yml", "Alfa|2.yml"}));

  // byte order of the lower-cased UTF-8: a prefix first, accented letters after z
  list = named({"Zeta", "Épica", "ab", "a", "", "B"});
  // Keys become "zeta", "épica", "ab", "a", "", "b"; byte order puts "" first, a prefix before its
  // extension, and "épica" last because é starts with byte 0xC3, above 'z' (0x7A).
  sort_workflows(list);
  EXPECT_EQ(names_and_files(list),
            (std::vector<std::string>{"|4.yml", "a|3.yml", "ab|2.yml", "B|5.yml", "Zeta|0.yml", "Épica|1.yml"}));
}

// lower_text applies full Unicode lower-casing, not a byte-wise ASCII map: Á and Ñ are lowered,
// and İ maps to i followed by U+0307 (bytes CC 87), so the result can be longer than the input.
TEST(LowerText, UsesFullLanguageNeutralCaseMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"ÁRBOL Ñ", "árbol ñ"},
      {"İ", "i\xCC\x87"},  // one letter becomes two code points
      {"UNINSTALL", "uninstall"},
      {"ya en minúsculas", "ya en minúsculas"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lower_text(text), lower) << text;
  // The last Σ of ΟΔΟΣ becomes final sigma ς (CF 82) because it ends the word, while the medial
  // letters map to their ordinary lower forms.
  EXPECT_EQ(lower_text("ΟΔΟΣ"), "οδο\xCF\x82");  // final sigma, from its context
}

// ---------------------------------------------------------------------------
// Inputs and the YAML value rules

TEST(WorkflowInputs, ReadTypesDefaultsAndRequired) {
  // Settings block and expected input. A non-text type falls back to "string" but a quoted empty
  // type stays empty. A non-text description and a non-sequence options are dropped. Only a
  // boolean true sets required: True and !!bool true do, the text "true", yes and a custom-tagged
  // true do not. Settings that are not a mapping leave the struct's defaults, a tagged mapping is
  // read through, and a repeated type keeps the first.
  const std::pair<std::string, ActionInput> cases[] = {
      {"        type: boolean\n        default: true\n        required: true\n",
       {.name = "campo", .default_value = "true", .kind = "boolean", .required = true}},
      {"        description: Entorno de destino\n        type: choice\n        options: [prueba, real]\n"
       "        default: prueba\n",
       {.name = "campo",
        .description = "Entorno de destino",
        .default_value = "prueba",
        .kind = "choice",
        .options = {"prueba", "real"}}},
      {"        type: \"\"\n", {.name = "campo", .kind = ""}},
      {"        type: 3\n", {.name = "campo", .kind = "string"}},
      {"        type: !tipo number\n", {.name = "campo", .kind = "number"}},
      {"        description: 5\n", {.name = "campo"}},
      {"        description: !!str 5\n", {.name = "campo", .description = "5"}},
      {"        options: texto\n", {.name = "campo"}},
      {"        options: !lista [x]\n", {.name = "campo", .options = {"x"}}},
      {"        required: \"true\"\n", {.name = "campo"}},
      {"        required: yes\n", {.name = "campo"}},
      {"        required: True\n", {.name = "campo", .required = true}},
      {"        required: false\n", {.name = "campo"}},
      {"        required: !!bool true\n", {.name = "campo", .required = true}},
      {"        required: !marca true\n", {.name = "campo"}},  // looked through: the text "true"
      {"        ~\n", {.name = "campo"}},
      {"        texto suelto\n", {.name = "campo"}},
      {"        [type, boolean]\n", {.name = "campo"}},
      {"        !ajustes {type: boolean, required: true}\n", {.name = "campo", .kind = "boolean", .required = true}},
      {"        type: choice\n        type: boolean\n", {.name = "campo", .kind = "choice"}},
  };
  // The comparison relies on ActionInput's operator==, so every field, not only the ones named in
  // the case, must equal its default.
  for (const auto& [settings, expected] : cases) EXPECT_EQ(single_input(settings), expected) << settings;

  // no settings at all
  const auto info = parse_workflow("w.yml", "on:\n  workflow_dispatch:\n    inputs:\n      campo:\n");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->inputs.size(), 1u);
  EXPECT_EQ(info->inputs[0], (ActionInput{.name = "campo", .kind = "string"}));
}

// Each YAML scalar and the text default_value gets. Ints are printed in decimal with arbitrary
// precision: 0o17 is 15, 0x1F is 31 and 0xffffffffffffffffff (2^72 - 1) is 4722366482869645213695.
// Floats keep a ".0" when integral, overflow to .inf, underflow to 0.0 and keep the subnormal
// 1e-310. YAML 1.1-only forms stay as written, a standard tag that does not fit its value or a
// custom tag gives "", and nulls and collections give "".
TEST(WorkflowInputs, DefaultsBecomeText) {
  const std::pair<std::string, std::string> cases[] = {
      // numbers
      {"3", "3"},
      {"-2", "-2"},
      {"+5", "5"},
      {"007", "7"},
      {"-0", "0"},
      {"0o17", "15"},
      {"0x1F", "31"},
      {"0xffffffffffffffffff", "4722366482869645213695"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1.0", "1.0"},
      {"2.5", "2.5"},
      {"-0.5", "-0.5"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"1e3", "1000.0"},
      {"1E3", "1000.0"},
      {"1e300", "1e+300"},
      {"1e400", ".inf"},
      {"-1e400", "-.inf"},
      {"1e-400", "0.0"},
      {"1e-310", "1e-310"},
      {"0e999999999999999999999", "0.0"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1.8e308", ".inf"},
      {"0.1", "0.1"},
      {"-0.0", "-0.0"},
      {".inf", ".inf"},
      {"-.Inf", "-.inf"},
      {"+.INF", ".inf"},
      {".nan", ".nan"},
      {".NaN", ".nan"},
      // YAML 1.1 forms that YAML 1.2 reads as text
      {"010", "10"},
      {"0b101", "0b101"},
      {"1_000", "1_000"},
      {"12:30", "12:30"},
      {"0o8", "0o8"},
      {"0x", "0x"},
      {"-.nan", "-.nan"},
      {"yes", "yes"},
      {"on", "on"},
      {"Off", "Off"},
      {"2024-01-31", "2024-01-31"},
      {"inf", "inf"},
      // booleans and texts
      {"true", "true"},
      {"FALSE", "false"},
      {"'true'", "true"},
      {"\"3\"", "3"},
      {"texto libre", "texto libre"},
      {"\"línea\\nsegunda\"", "línea\nsegunda"},
      {"|\n          bloque\n", "bloque\n"},
      // standard tags are honoured when they fit, other tags give no text
      {"!!str 3", "3"},
      {"!!int 0x10", "16"},
      {"!!float 3", "3.0"},
      {"!!bool True", "true"},
      {"!!null ''", ""},
      {"!!int tres", ""},
      {"!!bool yes", ""},
      {"! 3", "3"},
      {"!propio 3", ""},
      {"!<tag:ejemplo.org,2024:x> 3", ""},
      // no text
      {"~", ""},
      {"null", ""},
      {"NULL", ""},
      {"", ""},
      {"[a, b]", ""},
      {"{a: 1}", ""},
  };
  // Each scalar is placed after "default: " at the input's settings level, so only the conversion
  // varies between cases.
  for (const auto& [scalar, text] : cases) {
    EXPECT_EQ(single_input("        default: " + scalar + "\n").default_value, text) << scalar;
  }
}

// Options go through the same scalar rules one by one, in file order: 1 and true become their
// text, while a mapping, null, a nested sequence and a custom-tagged value each become "" rather
// than being skipped. 2.50 becomes 2.5.
TEST(WorkflowInputs, OptionsBecomeTextInOrder) {
  EXPECT_EQ(single_input("        options: [a, 1, true, {x: y}]\n").options,
            (std::vector<std::string>{"a", "1", "true", ""}));
  EXPECT_EQ(single_input("        options:\n          - 2.50\n          - ~\n          - [z]\n          - !o v\n"
                         "          - \"\"\n          - b\n")
                .options,
            (std::vector<std::string>{"2.5", "", "", "", "", "b"}));
}

// Only text keys name inputs: 1, true, ~ and [lista] are skipped, while the quoted "2" and the
// tagged !clave medio (read as "medio") are kept. The second zeta is dropped, so the list keeps
// file order of first appearance.
TEST(WorkflowInputs, KeysMustBeTextAndKeepFileOrder) {
  const auto info = parse_workflow("w.yml",
                                   "on:\n"
                                   "  workflow_dispatch:\n"
                                   "    inputs:\n"
                                   "      zeta: {type: string}\n"
                                   "      1: {type: boolean}\n"
                                   "      alfa:\n"
                                   "      true: {}\n"
                                   "      ~: {}\n"
                                   "      [lista]: {}\n"
                                   "      \"2\": {}\n"
                                   "      !clave medio: {}\n"
                                   "      zeta: {type: choice}\n"
                                   "      último: {}\n");
  ASSERT_TRUE(info);
  std::vector<std::string> names;
  for (const auto& i : info->inputs) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alfa", "2", "medio", "último"}));
  // The kept zeta is the first one, declared with type string; the later type choice is ignored.
  EXPECT_EQ(info->inputs.front().kind, "string");  // the first declaration of a repeated name counts
}

// Custom tags on the workflow_dispatch value and on the inputs mapping are looked through, just as
// for the root and the settings.
TEST(WorkflowInputs, InputsAreFoundThroughTags) {
  const auto info = parse_workflow("w.yml",
                                   "on:\n"
                                   "  workflow_dispatch: !ajustes\n"
                                   "    inputs: !campos\n"
                                   "      a: {}\n");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->inputs.size(), 1u);
  EXPECT_EQ(info->inputs[0].name, "a");
}

// ---------------------------------------------------------------------------
// Hostile or odd content

TEST(ParseWorkflow, SurvivesHostileContent) {
  // Nested aliases that would expand to 10^30 nodes if copied.
  std::string laughs = "on: workflow_dispatch\nname: Risas\nl0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Level i lists ten aliases of level i-1, so l29 would stand for 10^30 leaves if copied; the
  // parse must finish without expanding aliases.
  for (int i = 1; i < 30; ++i) {
    laughs += fmt::format("l{}: &l{} [", i, i);
    for (int j = 0; j < 10; ++j) laughs += fmt::format("{}*l{}", j ? ", " : "", i - 1);
    laughs += "]\n";
  }
  // The aliases also appear under options and default, but under an "on2" key, so no input is read
  // from them; name and trigger are still found.
  laughs +=
      "x: &opciones [*l29, *l29]\n"
      "on2: &d {inputs: {a: {options: *l29, default: *l29}}}\n";
  const auto start = std::chrono::steady_clock::now();
  const auto info = parse_workflow("risas.yml", laughs);
  // Five seconds is far more than a non-expanding parse of a few kilobytes needs, yet far less
  // than any copy of 10^30 nodes would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Risas");

  // An alias used for the options: each element is a list, so empty text.
  const auto aliased = parse_workflow("a.yml",
                                      "l: &l [[1], [2]]\n"
                                      "on: {workflow_dispatch: {inputs: {a: {options: *l, default: *l}}}}\n");
  ASSERT_TRUE(aliased);
  ASSERT_EQ(aliased->inputs.size(), 1u);
  // Options and default resolved through an alias follow the scalar rules: each element of *l is
  // itself a sequence and gives "", and the whole sequence as default gives "".
  EXPECT_EQ(aliased->inputs[0].options, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(aliased->inputs[0].default_value, "");

  // Nesting deeper than the reader accepts, a NUL byte, bytes that are not UTF-8.
  EXPECT_FALSE(parse_workflow("d.yml", "on: workflow_dispatch\nx: " + std::string(100000, '[')));
  EXPECT_FALSE(parse_workflow("d.yml", "on: workflow_dispatch\nx: " + std::string(50000, '{') + "a: 1"));
  using namespace std::string_literals;
  // Only the absence of an exception is checked here; whether such files are listed is asserted
  // separately.
  EXPECT_NO_THROW((void)parse_workflow("n.yml", "on: workflow_dispatch\nname: a\0b\n"s));
  EXPECT_NO_THROW((void)parse_workflow("u.yml", "on: workflow_dispatch\nname: \xFF\xFE\n"));
  // A hexadecimal number too long to convert stays text.
  const std::string huge = "0x" + std::string(5000, 'f');
  // "0x" followed by 5000 f digits is too long to convert, so the default keeps the scalar exactly
  // as written instead of being dropped or truncated.
  EXPECT_EQ(single_input("        default: " + huge + "\n").default_value, huge);
}

TEST(ActionJson, KeepsTheFieldOrder) {
  const ActionInfo info{.file = "deploy.yml",
                        .name = "Publicar",
                        .inputs = {{.name = "destino",
                                    .description = "Dónde",
                                    .default_value = "prueba",
                                    .kind = "choice",
                                    .options = {"prueba", "real"},
                                    .required = true}},
                        .description = "Publica la web",
                        .danger = false};
  // Converting a vector of ActionInfo yields a JSON array; ordered_json keeps keys in the order
  // the conversion inserts them, which is what the dump compares.
  const nlohmann::ordered_json json = std::vector<ActionInfo>{info};
  // The JSON order differs from the struct's: in each input, required comes before default (the
  // key for default_value) and kind, and danger comes before description at the top level.
  EXPECT_EQ(json.dump(),
            R"([{"file":"deploy.yml","name":"Publicar","inputs":[{"name":"destino","description":"Dónde",)"
            R"("required":true,"default":"prueba","kind":"choice","options":["prueba","real"]}],)"
            R"("danger":false,"description":"Publica la web"}])");
}

// ---------------------------------------------------------------------------
// Reading the repository

class WorkflowRepoTest : public ::testing::Test {
 protected:
  // Each test gets a fresh project folder under the isolated home and an empty repository, so
  // nothing leaks between tests.
  void SetUp() override {
    project_ = home_.root() / "proyecto";
    std::filesystem::create_directories(project_);
    git({"init", "-q"});
  }

  void git(const std::vector<std::string>& args) {
    const auto result = git_run(identity_, project_, args);
    // Throwing ends the whole test; an ASSERT here would only return from this helper and let the
    // test go on against a broken repository.
    if (!result) throw std::runtime_error(fmt::format("git {} failed: {}", args.front(), result.error()));
  }

  void write(const std::string& relative, const std::string& content) {
    const auto path = project_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes the bytes exactly, with no newline translation, so the committed blob
    // equals the content passed in.
    std::ofstream(path, std::ios::binary) << content;
  }

  void commit() {
    // "-A" also stages deletions, so files removed from the working tree disappear from the next
    // commit.
    git({"add", "-A"});
    git({"commit", "-q", "-m", "Archivos de prueba"});
  }

  std::vector<std::string> listed_files() const {
    std::vector<std::string> files;
    // collect_workflows returns entries already sorted, so this vector reflects the listed order.
    for (const auto& a : collect_workflows(identity_, project_)) files.push_back(a.file);
    return files;
  }

  IsolatedHome home_;
  GitIdentity identity_{.name = "Prueba", .email = "prueba@example.org"};
  std::filesystem::path project_;
};

const char* const kManual = "name: Manual\non: workflow_dispatch\n";
const char* const kPushOnly = "name: Al subir\non: push\n";

// With a manual github.yml always present, the .gitea folder hides it whenever it holds at least
// one .yml or .yaml file directly inside, even one that is push-only or unparseable. A Markdown
// file, an upper-case .YML and a file in a subfolder do not count, so github.yml is listed.
TEST_F(WorkflowRepoTest, GiteaFolderHidesGithubFolderWhenItHoldsAnyReadableFile) {
  // (what .gitea/workflows/ holds, what comes out) with a manual workflow in .github/workflows/
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>>> cases = {
      {{{"push.yml", kPushOnly}}, {}},
      {{{"roto.yml", "on: [workflow_dispatch\n"}}, {}},
      {{{"LEEME.md", "# Flujos\n"}}, {"github.yml"}},
      {{{"Mayus.YML", kManual}}, {"github.yml"}},
      {{{"sub/dentro.yml", kManual}}, {"github.yml"}},
      {{{"gitea.yaml", kManual}}, {"gitea.yaml"}},
      {{}, {"github.yml"}},
  };
  int round = 0;
  for (const auto& [gitea_files, expected] : cases) {
    // Clears the previous round's .gitea files; the following commit records their deletion.
    std::filesystem::remove_all(project_ / ".gitea");
    for (const auto& [name, content] : gitea_files) write(".gitea/workflows/" + name, content);
    write(".github/workflows/github.yml", kManual);
    write("ronda.txt", fmt::format("{}", ++round));  // something to commit in every round
    commit();
    // The failure message names the round's first .gitea file, or "(nada)" for the empty round.
    EXPECT_EQ(listed_files(), expected) << (gitea_files.empty() ? "(nada)" : gitea_files.front().first);
  }
}

// Of the nine files, only three are listed: the .txt, push-only, broken, two-document and
// comment-only files are skipped, and .github is hidden because .gitea holds readable files.
TEST_F(WorkflowRepoTest, ListsManualWorkflowsWithInputsSortedAndSkipsTheRest) {
  write(".gitea/workflows/publicar.yml",
        "# Publica la web\n"
        "name: Publicar web\n"
        "on:\n"
        "  push:\n"
        "  workflow_dispatch:\n"
        "    inputs:\n"
        "      destino:\n"
        "        description: Dónde publicar\n"
        "        type: choice\n"
        "        options: [prueba, real]\n"
        "        default: prueba\n"
        "        required: true\n"
        "      limpiar:\n"
        "        type: boolean\n"
        "        default: false\n"
        "      copias:\n"
        "        type: number\n"
        "        default: 3\n");
  write(".gitea/workflows/borrar-cache.yaml", "name: borrar caché\non: [workflow_dispatch]\n");
  write(".gitea/workflows/al-subir.yml", kPushOnly);
  write(".gitea/workflows/roto.yml", "name: Roto\non: {workflow_dispatch\n");
  write(".gitea/workflows/dos.yml", "name: Dos\non: workflow_dispatch\n---\nname: Otro\n");
  write(".gitea/workflows/vacío.yml", "# nada más\n");
  write(".gitea/workflows/núcleo y espacio.yml", "on: workflow_dispatch\n");
  write(".gitea/workflows/notas.txt", kManual);
  write(".github/workflows/otro.yml", kManual);
  commit();

  // Sorted by lower-cased name: "borrar caché" < "núcleo y espacio.yml" < "publicar web".
  const auto workflows = collect_workflows(identity_, project_);
  ASSERT_EQ(workflows.size(), 3u);
  // danger comes from "borrar" in the name, and the designated initializer leaves description
  // empty since the file starts with "name:".
  EXPECT_EQ(workflows[0],
            (ActionInfo{.file = "borrar-cache.yaml", .name = "borrar caché", .inputs = {}, .danger = true}));
  EXPECT_EQ(workflows[1].file, "núcleo y espacio.yml");
  // Without a name key the file name, spaces and accent included, serves as the name.
  EXPECT_EQ(workflows[1].name, "núcleo y espacio.yml");
  EXPECT_EQ(workflows[2],
            (ActionInfo{.file = "publicar.yml",
                        .name = "Publicar web",
                        .inputs = {{.name = "destino",
                                    .description = "Dónde publicar",
                                    .default_value = "prueba",
                                    .kind = "choice",
                                    .options = {"prueba", "real"},
                                    .required = true},
                                   {.name = "limpiar", .default_value = "false", .kind = "boolean"},
                                   {.name = "copias", .default_value = "3", .kind = "number"}},
                        .description = "Publica la web",
                        .danger = false}));
}

// Everything after the commit is left uncommitted: a.yml changed, b.yml deleted, c.yml new and
// d.yml in .github.
TEST_F(WorkflowRepoTest, ReadsTheCommitNotTheWorkingTree) {
  write(".gitea/workflows/a.yml", "name: A guardado\non: workflow_dispatch\n");
  write(".gitea/workflows/b.yml", "name: B guardado\non: workflow_dispatch\n");
  commit();
  write(".gitea/workflows/a.yml", "name: A cambiado\non: workflow_dispatch\n");
  std::filesystem::remove(project_ / ".gitea/workflows/b.yml");
  write(".gitea/workflows/c.yml", "name: C sin guardar\non: workflow_dispatch\n");
  write(".github/workflows/d.yml", kManual);

  std::vector<std::string> names;
  for (const auto& a : collect_workflows(identity_, project_)) names.push_back(a.name);
  // Only the committed versions are seen, so a keeps its saved name, b is still listed, and
  // neither c nor d appears.
  EXPECT_EQ(names, (std::vector<std::string>{"A guardado", "B guardado"}));

  // Folders hidden from the project folder (as the sparse checkout does) are read all the same.
  std::filesystem::remove_all(project_ / ".gitea");
  // Even with .gitea gone from disk, the committed files are still listed in sorted order.
  EXPECT_EQ(listed_files(), (std::vector<std::string>{"a.yml", "b.yml"}));
}

// Staged but not committed files give no list, since there is no commit to read.
TEST_F(WorkflowRepoTest, NoCommitOrNoRepositoryGivesAnEmptyList) {
  write(".gitea/workflows/a.yml", kManual);
  git({"add", "-A"});
  EXPECT_TRUE(collect_workflows(identity_, project_).empty());

  const TempDir not_a_repository;
  EXPECT_TRUE(collect_workflows(identity_, not_a_repository.path()).empty());
  // A plain folder and a missing path both give an empty list rather than an error.
  EXPECT_TRUE(collect_workflows(identity_, home_.root() / "no-existe").empty());
}

TEST_F(WorkflowRepoTest, ReadWorkflowFilePassesOverWhatItCannotShow) {
  write(".gitea/workflows/a.yml", kManual);
  commit();
  // Surrounding spaces and a trailing carriage return are trimmed from the path; the result pairs
  // the bare file name with the committed content.
  const auto read = read_workflow_file(identity_, project_, "  .gitea/workflows/a.yml\r");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, "a.yml");
  EXPECT_EQ(read->second, kManual);
  EXPECT_FALSE(read_workflow_file(identity_, project_, ".gitea/workflows/falta.yml"));
  // The path must match the committed one exactly, letter case included, so A.YML is not found.
  EXPECT_FALSE(read_workflow_file(identity_, project_, ".gitea/workflows/A.YML"));
  EXPECT_FALSE(read_workflow_file(identity_, project_, ""));
  // Without the surrounding whitespace the same file is found again, with the same bare file name.
  const auto top = read_workflow_file(identity_, project_, ".gitea/workflows/a.yml");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->first, "a.yml");
}

}  // namespace
}  // namespace quenvar::git
