# Capturing what a call returns, raises and prints, shared by the test files.

# Runs `expr` with R's message stream (where the matrix library echoes its
# failures) sent to a file. Returns the value (NULL on failure), the error
# message (NULL on success), the exact text written to the stream, and the
# messages of any warnings raised on the way.
run <- function(expr) {
  path <- tempfile()
  on.exit(unlink(path), add = TRUE)
  con <- file(path, open = "w")
  warnings <- character(0)
  sink(con, type = "message")
  outcome <- tryCatch(
    withCallingHandlers(
      list(value = expr, message = NULL),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }),
    error = function(e) list(value = NULL, message = conditionMessage(e)),
    finally = {
      sink(type = "message")
      close(con)
    })
  size <- file.size(path)
  outcome$echo <- if (size > 0) readChar(path, size, useBytes = TRUE) else ""
  outcome$warnings <- warnings
  outcome
}

# The error message of `expr`, or NULL when it succeeds; the console echo is dropped.
errorMessage <- function(expr) run(expr)$message

# The error message of `expr` (NA when it succeeds) and the console lines it wrote.
failureOf <- function(expr) {
  outcome <- run(expr)
  list(message = if (is.null(outcome$message)) NA_character_ else outcome$message,
       echo = strsplit(outcome$echo, "\n", fixed = TRUE)[[1]])
}

# A failure of the matrix library: exact message, echoed as "error: <echo>".
expect_mdr_failure <- function(expr, message, echo = message) {
  f <- failureOf(expr)
  expect_identical(f$message, message)
  if (!is.na(echo)) expect_true(paste0("error: ", echo) %in% f$echo, label = paste("echo of", message))
  invisible(f)
}

# The memory-checker runs set VARNOK_TEST_SANITIZER: make sanitize to
# "address,undefined", make valgrind to "valgrind". The tests read it to
# adapt what cannot work there: AddressSanitizer's shadow memory does not
# fit under an address-space cap, resident sizes mean nothing under either
# checker, and everything runs several (sanitizers) to some forty (valgrind)
# times slower.
checker <- function() Sys.getenv("VARNOK_TEST_SANITIZER")
sanitized <- function() grepl("address", checker(), fixed = TRUE)
skip_under_checker <- function(why) {
  if (nzchar(checker())) skip(paste("under", checker(), "checking:", why))
}
skip_under_valgrind <- function(why) {
  if (checker() == "valgrind") skip(paste("under valgrind:", why))
}
# How many times longer than usual a call may take to answer an interrupt.
timeScale <- function() {
  switch(checker(), "address,undefined" = 4, valgrind = 40, 1)
}

# The first lines of a child R script: this session's library paths, the
# package, and the entry-point wrappers of the tests.
childPreamble <- function() {
  here <- parent.frame()
  wrappers <- c("calcDistances", "mdr", "mdrEnsemble", "calcDistancesOnPath", "mdrPack", "mdrScan",
                "mdrOnPath")
  wrappers <- wrappers[vapply(wrappers, exists, TRUE, envir = here)]
  c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Varnok))",
    vapply(wrappers, function(f) paste(f, "<-", paste(deparse(get(f, envir = here)), collapse = "\n")), ""))
}

# Evaluates each expression in `cases` (R code calling the entry points, named) in a child
# R process whose address space is capped at 4 GB, so that a call that wrongly
# asked for many gigabytes fails there instead of exhausting the machine. Gives
# per case its result ("value <deparsed value>" or "error <message>") and the
# console lines of its message stream.
inCappedProcess <- function(cases) {
  skip_on_os("windows")  # the cap is set with the POSIX shell's ulimit
  child <- c(
    childPreamble(),
    "run <- function(name, expr) {",
    "  err <- NULL",
    "  echo <- utils::capture.output(type = 'message',",
    "    value <- tryCatch(expr, error = function(e) { err <<- e; NULL }))",
    "  result <- if (is.null(err)) paste('value', paste(deparse(value), collapse = '')) else",
    "    paste('error', conditionMessage(err))",
    "  cat(name, '\\t', result, '\\t', paste(echo, collapse = '|'), '\\n', sep = '')",
    "}",
    sprintf("run(%s, { %s })", vapply(names(cases), deparse, ""), cases))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(child, script)
  # AddressSanitizer's shadow memory does not fit under an address-space cap;
  # the sanitizer build caps every single allocation at 4 GB instead.
  cap <- if (sanitized()) "" else "ulimit -v 4000000; "
  cmd <- sprintf("%s%s --vanilla %s 2>&1", cap,
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  out <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE))
  fields <- strsplit(out[grepl("\t", out, fixed = TRUE)], "\t", fixed = TRUE)
  results <- lapply(fields, function(f) {
    list(result = f[2], echo = if (length(f) > 2) strsplit(f[3], "|", fixed = TRUE)[[1]] else character(0))
  })
  names(results) <- vapply(fields, `[`, "", 1)
  results
}

# Evaluates `expr` under an elapsed-time limit of `after` seconds. The
# library's interrupt check lets R act on the expired limit as it would on
# Ctrl-C, and the call ends with an interrupt condition.
interrupted <- function(expr, after = 0.3) {
  on.exit(setTimeLimit(), add = TRUE)
  value <- NULL
  start <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = after, transient = TRUE)
  # R reports the expired limit on the message stream; keep it off the console.
  capture.output(type = "message",
    kind <- tryCatch({
      value <- expr
      "finished"
    }, interrupt = function(cnd) "interrupt",
    error = function(e) paste("error:", conditionMessage(e))))
  setTimeLimit()
  list(kind = kind, value = value, elapsed = proc.time()[["elapsed"]] - start)
}

labelEntry <- c("classLableOne", "classLableTwo", "classLableThree", "classLableFour")
scoreEntry <- c("evalOne", "evalTwo", "evalThree", "evalFour")

# Runs `call` (R code, after the R code `setup`) in a child R process and
# sends that process a real SIGINT, as Ctrl-C does, `after` seconds into the
# call. Gives how the call ended ("interrupt", "finished" or "error: <msg>"),
# the seconds from the signal to the return of control, the process's
# threads before the call, when the signal came and right after the call
# returned, and whether a small call afterwards still worked.
interruptedInChild <- function(setup, call, after = 0.5) {
  skip_on_os("windows")  # the signal is sent by a POSIX shell
  skip_if_not(dir.exists("/proc/self/task"), "no /proc to count threads in")
  signalled <- tempfile()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(signalled, script)))
  # The shell notes the thread count and the time, then sends the signal.
  child <- r"--(
    threads <- function() length(list.files("/proc/self/task"))
    before <- threads()
    system(sprintf("(sleep AFTER; ls /proc/%d/task | wc -l > SIGNALLED.tmp; date +%%s.%%N >> SIGNALLED.tmp; mv SIGNALLED.tmp SIGNALLED; kill -INT %d)",
                   Sys.getpid(), Sys.getpid()), wait = FALSE)
    kind <- tryCatch({
      CALL
      "finished"
    }, interrupt = function(cnd) "interrupt", error = function(e) paste("error:", conditionMessage(e)))
    returned <- as.numeric(Sys.time())
    after <- threads()
    # A call that finished before the signal came must not die of it afterwards.
    if (kind != "interrupt") tryCatch(Sys.sleep(10), interrupt = function(cnd) NULL)
    while (!file.exists("SIGNALLED")) Sys.sleep(0.05)
    noted <- as.numeric(readLines("SIGNALLED"))
    works <- identical(calcDistances(rbind(c(0, 0), c(3, 4)))$distMat, rbind(c(0, 25), c(0, 0)))
    cat("RESULT", kind, returned - noted[2], before, noted[1], after, works, sep = "\t")
    cat("\n")
  )--"
  child <- gsub("AFTER", after, gsub("SIGNALLED", signalled, child, fixed = TRUE), fixed = TRUE)
  writeLines(c(childPreamble(), setup, sub("CALL", call, child, fixed = TRUE)), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE))
  line <- grep("^RESULT\t", out, value = TRUE)
  if (length(line) != 1) return(list(kind = paste("no result:", paste(out, collapse = " | "))))
  f <- strsplit(line, "\t", fixed = TRUE)[[1]]
  list(kind = f[2], latency = as.numeric(f[3]), threadsBefore = as.integer(f[4]),
       threadsAtSignal = as.integer(f[5]), threadsAfter = as.integer(f[6]), works = f[7] == "TRUE")
}

# The value of `expr`, which must warn of its null model once, in words
# matching `pattern`.
withNullWarning <- function(expr, pattern) {
  said <- character(0)
  value <- withCallingHandlers(expr, mdrNullWarning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  testthat::expect_length(said, 1)
  testthat::expect_match(said, pattern)
  value
}

# The progress updates `expr` signals, with its value (progressr must be
# enabled by the caller).
progressSteps <- function(expr) {
  steps <- 0
  value <- withCallingHandlers(expr, progression = function(p) {
    if (identical(p$type, "update")) steps <<- steps + 1
  })
  list(steps = steps, value = value)
}
