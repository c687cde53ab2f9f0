/*
 * Runs the program: parses the command line, loads the structure the chosen command needs, runs
 * the command and turns the outcome into an exit status. Results go to standard output, notes and
 * errors to standard error. Failures further down arrive as exceptions and end in run_main, whose
 * catch blocks decide message and status.
 */
#include "restraints/entry.hpp"

#include <exception>
#include <iostream>
#include <new>

#include "restraints/bodies.hpp"
#include "restraints/cli.hpp"
#include "restraints/errors.hpp"
#include "restraints/interface.hpp"
#include "restraints/models.hpp"
#include "restraints/pdb_reader.hpp"
#include "restraints/solvent.hpp"
#include "restraints/tbl.hpp"
#include "restraints/zrestraints.hpp"

namespace vorlane::restraints {

namespace {

Structure load_input(const std::string& path) {
  LoadResult loaded = load_pdb(path);
  // Does not return on failure, so callers get a structure that loaded without errors.
  if (!loaded.ok()) fail_unrecoverable("could not load " + path + ":\n" + render_errors(loaded.errors));
  return std::move(loaded.structure);
}

// The commands that pair chains pair those of every model; the user is told
// when there are several.
Structure load_all_models(const std::string& path) {
  Structure s = load_input(path);
  note_models(s, path, std::cerr);
  return s;
}

// The interface commands: a water is never a partner chain's residue.
Structure load_without_waters(const std::string& path) {
  Structure s = load_input(path);
  leave_out_waters(s, path, std::cerr);
  note_models(s, path, std::cerr);
  return s;
}

void dispatch(const Cli& cli, std::ostream& out) {
  switch (cli.command) {
    case Cli::Command::Tbl: gen_tbl(cli.input, cli.pml, out); break;
    case Cli::Command::Ti: true_interface(load_without_waters(cli.input), cli.cutoff, cli.pml, out); break;
    case Cli::Command::UnambigTi:
      unambig_ti(load_without_waters(cli.input), cli.cutoff, cli.pml, out, cli.input, std::cerr);
      break;
    case Cli::Command::Restraint: restraint_bodies(load_all_models(cli.input), cli.pml, out); break;
    case Cli::Command::Interface: list_interface(load_without_waters(cli.input), cli.cutoff, out); break;
    case Cli::Command::Z:
      // Goes through load_input directly, so neither leave_out_waters nor note_models runs for
      // this command.
      generate_z_restraints(load_input(cli.input), cli.output, cli.residues, cli.grid_size, cli.grid_spacing, out);
      break;
  }
}

}  // namespace

int run_main(int argc, char** argv) {
  try {
    // Skips the program name; with argc 0 the range is empty instead of starting past its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_command_line(args, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) {
      std::cout.flush();
      return *status;
    }
    dispatch(std::get<Cli>(parsed), std::cout);
    std::cout.flush();
    // The flush brings out write errors, such as a full disk, that buffering would hide; without
    // this test the run would end with status 0.
    if (!std::cout) fail_unrecoverable("could not write standard output");
    return 0;
  } catch (const ExitError& e) {
    // Results already written are flushed ahead of the message. This handler must stand before the
    // one for std::exception, a base of ExitError, or the status would be lost.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return e.status;
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "Error: out of memory\n";
    return kStatusUnrecoverable;
  } catch (const std::exception& e) {
    // Any other failure of the library is unrecoverable too, never an abort.
    std::cout.flush();
    std::cerr << "Error: " << e.what() << '\n';
    return kStatusUnrecoverable;
  }
}

}  // namespace vorlane::restraints
