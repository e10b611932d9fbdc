// Build tool: writes the manual page and the shell completions, made from
// the commands' option tables, below the folder given as its argument:
// man/man1/vrktool.1, bash-completion/completions/vrktool and
// zsh/site-functions/_vrktool.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/bash_completion.h"
#include "app/dispatcher.h"
#include "app/man_page.h"
#include "app/zsh_completion.h"

namespace {

void WriteDocument(const std::filesystem::path& APath, const std::string& AText) {
  std::filesystem::create_directories(APath.parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AText;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + APath.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vrktool_docgen <share-folder>\n";
    return 1;
  }
  try {
    const std::filesystem::path share = argv[1];
    const vrk::TVrkToolDispatcher dispatcher;
    WriteDocument(share / "man/man1/vrktool.1", vrk::ManPage(dispatcher.Commands()));
    WriteDocument(share / "bash-completion/completions/vrktool", vrk::BashCompletion(dispatcher.Commands()));
    WriteDocument(share / "zsh/site-functions/_vrktool", vrk::ZshCompletion(dispatcher.Commands()));
  } catch (const std::exception& e) {
    std::cerr << "vrktool_docgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
