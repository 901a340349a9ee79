/*
 * Builds the console manual from constant tables of sections and entries and keeps the help topics
 * as a table of word lists paired with texts. render_entry lays out one entry in fixed columns,
 * render_manual joins the head, every section and the examples, and console_manual renders that
 * once and hands out the same string on each later call. help_topic is independent of the manual:
 * it scans kTopics in order and returns the text of the first topic whose word list holds the
 * given word exactly. version_text appends the QUENVAR_VERSION macro to the program name.
 */
#include "cli/help_texts.hpp"

#include <array>
#include <span>

#include "cli/text.hpp"

namespace quenvar::cli {

namespace {

// ---------------------------------------------------------------------------
// The manual. An entry is "  ", the syntax in a column of kSyntaxWidth
// characters and the description; a syntax that does not fit stands alone and
// its description goes on the next line, under the description column. A note
// follows the description, which is then padded to kDescriptionWidth.

constexpr std::size_t kSyntaxWidth = 32;
// Used only for entries with a note: the description is padded to 44 characters, so on a line
// whose syntax fits, the note starts at column 2 + 32 + 44 = 78.
constexpr std::size_t kDescriptionWidth = 44;

// One manual entry; an empty note, the default, means the description is written as is with no
// padding after it.
struct ManualEntry {
  std::string_view syntax;
  std::string_view description;
  std::string_view note = {};
};

// A section's entries are a span over one of the constexpr arrays below, which have static
// storage, so the span stays valid for the whole program.
struct ManualSection {
  std::string_view heading;
  std::span<const ManualEntry> entries;
};

// Printed before the first section; the closing blank line separates it from the first heading.
constexpr std::string_view kManualHead =
    "Quenvar — manual de la consola\n"
    "\n"
    "Uso:  quenvar <orden> [opciones]\n"
    "\n"
    "Las órdenes actúan sobre el proyecto de la carpeta en la que estás. Desde otra carpeta, indícalo con\n"
    "--proyecto <nombre> (o -p <nombre>). Si solo tienes un proyecto, se usa ese.\n"
    "Usan la misma sesión que la ventana: conéctate primero en Quenvar.\n"
    "\n";

// Each section's array takes its element type and size from the ManualEntry initializers, and
// lists its entries in the order they are printed.
constexpr std::array kProjects = {
    ManualEntry{"proyectos", "Lista tus proyectos con su estado (consulta el servidor)."},
    ManualEntry{"estado", "Estado del proyecto y qué puedes hacer ahora."},
    ManualEntry{"abrir", "Abre la ventana de Quenvar."},
};
constexpr std::array kDaily = {
    ManualEntry{"descargar", "Descarga las novedades del servidor.", "(también: descarga)"},
    ManualEntry{"subir [-m \"qué has cambiado\"]", "Sube tus cambios al servidor.", "(también: cargar, carga)"},
};
constexpr std::array kWorkBranches = {
    ManualEntry{"versiones-trabajo", "Lista las versiones de trabajo."},
    ManualEntry{"crear <nombre>", "Crea una versión de trabajo desde la principal."},
    ManualEntry{"cambiar <nombre>", "Cambia a otra versión de trabajo («principal» para volver)."},
    ManualEntry{"eliminar <nombre> [--si]", "La borra de tu equipo y del servidor."},
    ManualEntry{"traer-novedades", "Trae a tu versión de trabajo las novedades de la principal."},
};
constexpr std::array kConflicts = {
    ManualEntry{"conflictos", "Muestra qué archivos chocan y qué tiene cada lado."},
    ManualEntry{"resolver --mio | --servidor", "Se queda con una versión entera de todos los archivos y lo sube."},
    ManualEntry{"resolver <archivo>=mio|servidor", "Elige archivo a archivo."},
};
// The first syntax here is far longer than 32 characters, so render_entry prints it alone and puts
// its description on the next line.
constexpr std::array kReviews = {
    ManualEntry{"solicitar-revision [--revisor <usuario>]… [--titulo \"…\"] [--descripcion \"…\"]",
                "Pide que revisen tu versión de trabajo."},
    ManualEntry{"revisiones", "Solicitudes pendientes de tu aprobación y las tuyas."},
    ManualEntry{"aprobar <proyecto>#<n> [-m \"…\"]", "Aprueba (e integra si ya tiene todas las aprobaciones)."},
    ManualEntry{"pedir-cambios <proyecto>#<n> -m \"…\"", "Pide cambios al autor, con un comentario."},
    ManualEntry{"integrar [<proyecto>#<n>]", "Integra una solicitud aprobada (sin número: la tuya actual)."},
};
constexpr std::array kVersions = {
    ManualEntry{"versiones", "Lista las versiones publicadas."},
    ManualEntry{"publicar --correccion | --mejora | --importante | --version vX.Y.Z  [--notas \"…\"]",
                "Publica una versión desde la principal."},
};
constexpr std::array kActions = {
    ManualEntry{"acciones", "Lista las acciones, qué hace cada una y sus campos."},
    ManualEntry{"lanzar \"<acción>\" [--campo=valor]… [--seguir] [--si]",
                "Lanza una acción sobre la versión publicada actual."},
    ManualEntry{"ejecuciones", "Últimas ejecuciones y su resultado."},
};
constexpr std::array kOthers = {
    ManualEntry{"ayuda [orden]", "Este manual, o la ayuda de una orden."},
    ManualEntry{"version", "Versión de Quenvar."},
};

// The manual prints the sections in this order, each heading on its own line followed by its
// entries and a blank line.
constexpr std::array kSections = {
    ManualSection{"PROYECTOS", kProjects},
    ManualSection{"DÍA A DÍA", kDaily},
    ManualSection{"VERSIONES DE TRABAJO", kWorkBranches},
    ManualSection{"CAMBIOS QUE CHOCAN", kConflicts},
    ManualSection{"REVISIONES", kReviews},
    ManualSection{"VERSIONES PUBLICADAS", kVersions},
    ManualSection{"ACCIONES", kActions},
    ManualSection{"OTRAS", kOthers},
};

// The size is written out: fewer initializers would leave empty string_views that print as lines
// of two spaces, and more would not compile.
constexpr std::array<std::string_view, 7> kExamples = {
    "quenvar subir -m \"Corrijo los precios\"",
    "quenvar -p web descargar",
    "quenvar crear mejora-informes",
    "quenvar solicitar-revision --revisor ana --titulo \"Nuevos informes\"",
    "quenvar aprobar web#12",
    "quenvar publicar --mejora --notas \"Informes mensuales\"",
    "quenvar lanzar \"Actualizar\" --dry_run=true --seguir",
};

// The syntax column is measured with char_count, not size(), because syntaxes hold multi-byte
// UTF-8 such as é and …. The test is strict: "resolver <archivo>=mio|servidor" has 31 characters
// and gets one space of padding, whereas a 32-character syntax would touch its description, so it
// goes on a line of its own.
std::string render_entry(const ManualEntry& entry) {
  std::string description = entry.note.empty()
                                ? std::string(entry.description)
                                : pad_right(entry.description, kDescriptionWidth) + std::string(entry.note);
  if (char_count(entry.syntax) < kSyntaxWidth) {
    return "  " + pad_right(entry.syntax, kSyntaxWidth) + description + "\n";
  }
  // The second line starts with 2 + 32 = 34 spaces, so the description lines up under the
  // descriptions of entries whose syntax fits.
  return "  " + std::string(entry.syntax) + "\n" + std::string(2 + kSyntaxWidth, ' ') + description + "\n";
}

// Each example line ends with a line feed, so the manual always ends with one, as its declaration
// promises.
std::string render_manual() {
  std::string text(kManualHead);
  for (const auto& section : kSections) {
    text += section.heading;
    text += '\n';
    for (const auto& entry : section.entries) text += render_entry(entry);
    text += '\n';
  }
  text += "Ejemplos:\n";
  for (const auto example : kExamples) {
    text += "  ";
    text += example;
    text += '\n';
  }
  return text;
}

// ---------------------------------------------------------------------------
// The help topics: one text per command family, found by the words of the
// family (main words, aliases and neighbours in the manual). No final line feed.

struct Topic {
  // Words are compared exactly and with case, so every word here is lower case and callers lower
  // the typed word first, as print_help does with lower_text.
  std::span<const std::string_view> words;
  std::string_view text;
};

// "lista" is not a command in the manual; it only leads to this topic.
constexpr std::array<std::string_view, 3> kProjectsWords = {"lista", "proyectos", "abrir"};
constexpr std::string_view kProjectsTopic =
    "quenvar proyectos   Lista tus proyectos con su estado.\n"
    "quenvar abrir       Abre la ventana de Quenvar (para añadir proyectos, iniciar sesión…).";

constexpr std::array<std::string_view, 3> kActionsWords = {"acciones", "lanzar", "ejecuciones"};
constexpr std::string_view kActionsTopic =
    "quenvar acciones\n"
    "  Lista las acciones del proyecto, qué hace cada una y qué campos tiene.\n"
    "quenvar lanzar \"<acción>\" [--campo=valor]… [--seguir] [--si]\n"
    "  Lanza la acción sobre la versión publicada en la que está la principal; si hay\n"
    "  cambios sin publicar, publica antes una versión (quenvar publicar). Los campos\n"
    "  de versión se rellenan solos. Con --seguir sigue la ejecución hasta que termina;\n"
    "  con --si no pregunta antes de lanzar una acción delicada.\n"
    "quenvar ejecuciones\n"
    "  Muestra las últimas ejecuciones y su resultado.";

constexpr std::array<std::string_view, 2> kVersionsWords = {"versiones", "publicar"};
constexpr std::string_view kVersionsTopic =
    "quenvar versiones\n"
    "  Lista las versiones publicadas, la más reciente primero.\n"
    "quenvar publicar --correccion | --mejora | --importante | --version vX.Y.Z  [--notas \"…\"]\n"
    "  Publica el estado de la principal como una versión nueva. Sin opciones, propone\n"
    "  el número a partir de la última versión. El proyecto tiene que estar al día y\n"
    "  en la principal.";

constexpr std::array<std::string_view, 4> kReviewsWords = {"revisiones", "aprobar", "pedir-cambios", "integrar"};
// Unlike the manual, these columns are padded by hand inside the literal, so changing a syntax
// means realigning every line of the block.
constexpr std::string_view kReviewsTopic =
    "quenvar revisiones                           Lo que tienes pendiente de aprobar y tus solicitudes\n"
    "quenvar aprobar <proyecto>#<n> [-m \"…\"]      Aprueba (y se integra si ya tiene todas las aprobaciones)\n"
    "quenvar pedir-cambios <proyecto>#<n> -m \"…\"  Pide cambios al autor; el comentario es obligatorio\n"
    "quenvar integrar [<proyecto>#<n>]            Integra una solicitud aprobada; sin número, la de tu versión\n"
    "                                             de trabajo actual, y después vuelves a la principal\n"
    "\n"
    "<proyecto> es el nombre (web) o propietario/nombre (Desarrollo/web). Dentro de la carpeta\n"
    "del proyecto basta con el número.";

// Only the unaccented "revision" is listed; since matching is exact, "revisión" typed with an
// accent finds no topic.
constexpr std::array<std::string_view, 2> kRequestWords = {"solicitar-revision", "revision"};
constexpr std::string_view kRequestTopic =
    "quenvar solicitar-revision [--revisor <usuario>]… [--titulo \"…\"] [--descripcion \"…\"]\n"
    "  Desde una versión de trabajo con sus cambios ya subidos, pide que la revisen.\n"
    "  Indica tantos revisores como exija el proyecto; si faltan, te dice quién puede\n"
    "  revisar. Si el proyecto no exige revisión, se integra directamente.";

constexpr std::array<std::string_view, 2> kConflictsWords = {"conflictos", "resolver"};
constexpr std::string_view kConflictsTopic =
    "quenvar conflictos\n"
    "  Muestra qué archivos chocan y las líneas de cada lado\n"
    "  (◀ lo tuyo, ▶ lo del servidor o lo de la principal).\n"
    "quenvar resolver --mio | --servidor\n"
    "  Se queda con un lado entero en todos los archivos.\n"
    "quenvar resolver <archivo>=mio <otro>=servidor\n"
    "  Elige archivo a archivo. El resultado se sube al servidor.";

constexpr std::array<std::string_view, 2> kBringWords = {"traer-novedades", "novedades"};
constexpr std::string_view kBringTopic =
    "quenvar traer-novedades\n"
    "  En una versión de trabajo, trae lo que se ha integrado en la principal desde\n"
    "  que la creaste. Si algo choca, no se cambia nada y te dice qué archivos chocan.";

// Two words from this list, "trabajo" and "crear", also appear inside other commands' names, but
// matching is on whole words, so "versiones" still finds the versions topic.
constexpr std::array<std::string_view, 5> kBranchesWords = {"versiones-trabajo", "trabajo", "crear", "cambiar",
                                                             "eliminar"};
constexpr std::string_view kBranchesTopic =
    "Versiones de trabajo: cambios aparte, sin tocar la principal, hasta que se revisan e integran.\n"
    "\n"
    "quenvar versiones-trabajo   Las lista, con los cambios de cada una que faltan por integrar.\n"
    "quenvar crear <nombre>      Crea una nueva desde la principal; tus cambios sin guardar pasan a ella.\n"
    "quenvar cambiar <nombre>    Cambia a otra si no tienes cambios sin guardar («principal» para volver).\n"
    "quenvar eliminar <nombre>   La borra de tu equipo y del servidor; pregunta antes (con --si, no).";

constexpr std::array<std::string_view, 2> kStatusWords = {"estado", "comprobar"};
constexpr std::string_view kStatusTopic =
    "quenvar estado [--proyecto <nombre>]\n"
    "  Consulta el servidor y muestra el estado del proyecto, dónde estás (la principal\n"
    "  o una versión de trabajo, y la versión publicada) y las órdenes que te sirven ahora.\n"
    "  Fuera de la carpeta de un proyecto y sin --proyecto, muestra todos tus proyectos.";

constexpr std::array<std::string_view, 3> kDownloadWords = {"descargar", "descarga", "bajar"};
constexpr std::string_view kDownloadTopic =
    "quenvar descargar\n"
    "  Trae a tu carpeta las novedades del servidor, respetando tus cambios sin subir.\n"
    "  Si algo choca, no se cambia nada y te dice qué archivos chocan.";

constexpr std::array<std::string_view, 3> kUploadWords = {"subir", "carga", "cargar"};
constexpr std::string_view kUploadTopic =
    "quenvar subir [-m \"mensaje\"]\n"
    "  Guarda todos tus cambios y los sube al servidor, juntándolos antes con las\n"
    "  novedades que haya. Si algo choca, no sube nada y te dice qué archivos chocan\n"
    "  (mira «quenvar conflictos»). Sin -m, el mensaje es «Cambios del <fecha>».";

// help_topic returns the first topic in this order that lists the word, so a word added to two
// lists would always give the earlier topic.
constexpr std::array kTopics = {
    Topic{kProjectsWords, kProjectsTopic},   Topic{kActionsWords, kActionsTopic},
    Topic{kVersionsWords, kVersionsTopic},   Topic{kReviewsWords, kReviewsTopic},
    Topic{kRequestWords, kRequestTopic},     Topic{kConflictsWords, kConflictsTopic},
    Topic{kBringWords, kBringTopic},         Topic{kBranchesWords, kBranchesTopic},
    Topic{kStatusWords, kStatusTopic},       Topic{kDownloadWords, kDownloadTopic},
    Topic{kUploadWords, kUploadTopic},
};

}  // namespace

// The macro is appended to a std::string with operator+, so it has to expand to something that
// accepts, such as a string literal.
std::string version_text() { return std::string("Quenvar ") + QUENVAR_VERSION; }

// The function-local static is built on the first call, with initialization that C++ makes
// thread-safe; every later call returns a reference to the same string, valid until the program
// exits.
const std::string& console_manual() {
  static const std::string manual = render_manual();
  return manual;
}

// Returns a view into the constexpr topic texts, so it never dangles. An unknown word gives
// nullopt, which print_help answers with a notice followed by the whole manual.
std::optional<std::string_view> help_topic(std::string_view topic_word) {
  for (const auto& topic : kTopics) {
    for (const auto word : topic.words) {
      if (word == topic_word) return topic.text;
    }
  }
  return std::nullopt;
}

}  // namespace quenvar::cli
