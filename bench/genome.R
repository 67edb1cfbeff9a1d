# Time and memory of a genome-scale pair scan: a PLINK fileset of 4000
# individuals and 100,000 SNPs read into bit planes, packed from a dense
# matrix, scanned for all 5 * 10^9 pairs on 8 threads and on 4 worker
# processes (tiles of SNP blocks sent to them, or read by them from the
# .bed), and PLINK's --fast-epistasis on the same file. Each measurement
# runs in a fresh R (or PLINK) process, so its peak resident memory (VmHWM)
# belongs to that step alone. Agreement is checked before anything is timed:
# the reader against PLINK's --recode A, and a search of the read planes
# against a search of their dense matrix; the worker scans must then give
# the threaded scan's models.
#
#   Rscript bench/genome.R [--quick] [workdir]     (workdir: /tmp/varnok-genome)
#
# --quick uses 20,000 SNPs. The fileset is made by plink1.9 --dummy and kept
# for later runs; the table is printed and written to workdir/genome[-quick].tsv.

args <- commandArgs(TRUE)
self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
threads <- 8L
workers <- 4L

peakMB <- function(pid = Sys.getpid()) {
  line <- grep("^VmHWM", readLines(sprintf("/proc/%d/status", pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
MB <- function(x) as.numeric(utils::object.size(x)) / 2^20
elapsed <- function(expr) system.time(expr)[["elapsed"]]

# --- one measured step, in its own process ------------------------------------
# Rscript bench/genome.R --child <step> <prefix> <result.rds>
if (length(args) && args[1] == "--child") {
  step <- args[2]; prefix <- args[3]; out <- args[4]
  suppressPackageStartupMessages(library(Varnok))
  r <- list()
  if (step == "read") {
    r$seconds <- elapsed(x <- readPlink(prefix))
    r$packedMB <- MB(x$packed)
    # Everything but the planes: status, names, .bim and .fam tables.
    rest <- unclass(x)
    r$tablesMB <- sum(vapply(rest[setdiff(names(rest), "packed")], MB, 0))
  } else if (step == "pack") {
    x <- readPlink(prefix)
    r$unpack <- elapsed(dense <- as.matrix(x))
    r$seconds <- elapsed(y <- mdrData(dense, x$status))
    r$denseMB <- MB(dense)
    r$same <- identical(y$packed, x$packed)
  } else if (step == "scan") {
    options(Varnok.threads = threads)
    r$read <- elapsed(x <- readPlink(prefix))
    r$seconds <- elapsed(s <- mdrSearch(x, order = 2, top = 10))
    r$pairs <- choose(ncol(x), 2)
    r$models <- s$models
  } else if (step %in% c("workers", "shared")) {
    # "shared": workers read their SNP blocks from the .bed file themselves.
    options(Varnok.threads = threads %/% workers, Varnok.sharedFiles = step == "shared")
    r$start <- elapsed({
      future::plan(future::multisession, workers = workers)
      # One short task per worker and some to spare, slow enough that every
      # worker takes some: their process ids.
      pids <- unique(unlist(future.apply::future_lapply(seq_len(4 * workers), function(i) {
        Sys.sleep(0.3)
        Sys.getpid()
      })))
    })
    stopifnot(length(pids) == workers)
    r$workerStartMB <- vapply(pids, peakMB, 0)
    x <- readPlink(prefix)
    r$seconds <- elapsed(s <- mdrSearch(x, order = 2, top = 10))
    r$workerMB <- vapply(pids, peakMB, 0)
    r$callerMB <- peakMB()
    r$pairs <- choose(ncol(x), 2)
    r$models <- s$models
    # The largest tile a future is given: the planes of its two SNP blocks.
    # A search that ships all planes to every chunk has the whole object as
    # its tile.
    V <- asNamespace("Varnok")
    r$tileMB <- MB(x$packed)
    r$tiles <- 1
    if (exists("pairTiles", V)) {
      tiles <- V$pairTiles(x$packed, workers * getOption("Varnok.futuresPerWorker", 2))
      widest <- tiles[[which.max(lengths(lapply(tiles, `[[`, "snps")))]]$snps
      r$tiles <- length(tiles)
      r$tileMB <- MB(x[, widest]$packed)
    }
    future::plan(future::sequential)
  } else if (step != "baseline") {
    stop("unknown step ", step)
  }
  r$peakMB <- peakMB()
  saveRDS(r, out)
  quit(save = "no")
}

# --- set-up -------------------------------------------------------------------
quick <- "--quick" %in% args
args <- setdiff(args, "--quick")
run <- if (quick) "quick" else "full"
workdir <- if (length(args)) args[1] else "/tmp/varnok-genome"
dir.create(workdir, showWarnings = FALSE, recursive = TRUE)
workdir <- normalizePath(workdir)
# The package as installed now (in the project's library, if there is one)
# is copied to the workdir, and children and their future workers load that
# copy: a reinstall during the run does not change the package under it.
lib <- file.path(dirname(dirname(self)), ".Rlib")
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
installed <- find.package("Varnok")
snapshot <- file.path(workdir, paste0("lib-", run))
unlink(snapshot, recursive = TRUE)
dir.create(snapshot)
stopifnot(file.copy(installed, snapshot, recursive = TRUE))
.libPaths(c(snapshot, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = ":"))
suppressPackageStartupMessages(library(Varnok))
stopifnot(dirname(find.package("Varnok")) == snapshot)
for (program in c("plink1.9", "/usr/bin/time")) {
  if (!nzchar(Sys.which(program))) {
    stop(program, " is needed", if (program == "/usr/bin/time") " (Debian package 'time')")
  }
}

n <- 4000
p <- if (quick) 20000 else 100000
prefix <- file.path(workdir, if (quick) "quick" else "d")
shell <- function(...) {
  status <- system(paste(...), ignore.stdout = TRUE)
  if (status != 0) stop("failed (", status, "): ", paste(...))
}
if (!all(file.exists(paste0(prefix, c(".bed", ".bim", ".fam"))))) {
  cat(sprintf("Making %s of %d individuals and %d SNPs with plink1.9 --dummy\n", basename(prefix), n, p))
  shell("plink1.9 --dummy", n, sprintf("%d", p), "0.01 --make-bed --out", prefix)
}
stopifnot(length(readLines(paste0(prefix, ".fam"))) == n)

# A step in a fresh R process; its result list, with the wall time of the
# whole process as `wall`.
child <- function(step) {
  out <- file.path(workdir, paste0(run, "-", step, ".rds"))
  log <- file.path(workdir, paste0(run, "-", step, ".log"))
  unlink(out)
  wall <- elapsed(status <- system2(file.path(R.home("bin"), "Rscript"),
                                    c(shQuote(self), "--child", step, shQuote(prefix), shQuote(out)),
                                    stdout = log, stderr = log))
  if (status != 0 || !file.exists(out)) {
    tail <- utils::tail(readLines(log), 5)
    return(list(failed = paste(tail, collapse = " | ")))
  }
  c(readRDS(out), wall = wall)
}

# A program under GNU time: its wall seconds and peak resident memory.
timed <- function(command, name) {
  usage <- file.path(workdir, paste0(name, ".time"))
  shell("/usr/bin/time -v -o", usage, command, ">", file.path(workdir, paste0(name, ".stdout")), "2>&1")
  lines <- readLines(usage)
  field <- function(label) sub(".*: ", "", grep(label, lines, value = TRUE, fixed = TRUE))
  clock <- rev(as.numeric(strsplit(field("Elapsed (wall clock) time"), ":")[[1]]))
  list(seconds = sum(clock * 60^(seq_along(clock) - 1)),
       peakMB = as.numeric(field("Maximum resident set size (kbytes)")) / 1024)
}

# Other work on the machine slows the scans: the 1-minute load average.
loadAverage <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
loadStart <- loadAverage()

# --- agreement, before anything is timed --------------------------------------
cat("Agreement on the first 300 SNPs of", basename(prefix), "\n")
sub300 <- file.path(workdir, paste0(run, "-first300"))
writeLines(utils::read.table(paste0(prefix, ".bim"), nrows = 300, colClasses = "character")[[2]],
           paste0(sub300, ".snps"))
shell("plink1.9 --bfile", prefix, "--extract", paste0(sub300, ".snps"),
      "--recode A --keep-allele-order --out", sub300)
raw <- utils::read.table(paste0(sub300, ".raw"), header = TRUE, check.names = FALSE)
x300 <- readPlink(prefix, snps = 1:300)
dense <- as.matrix(x300)
recoded <- as.matrix(raw[, -(1:6)])
dimnames(recoded) <- NULL
stopifnot(identical(dim(dense), c(as.integer(n), 300L)),
          identical(unname(dense), recoded + 0L),
          identical(paste0(x300$snps, "_", x300$bim$a1), colnames(raw)[-(1:6)]),
          identical(unname(x300$status), ifelse(raw$PHENOTYPE == 2, 1, ifelse(raw$PHENOTYPE == 1, 0, NA))))
cat("  as.matrix(readPlink()) equals plink1.9 --recode A --keep-allele-order\n")
options(Varnok.threads = threads)
fromPlanes <- mdrSearch(x300, order = 1:2, top = 10)$models
fromDense <- mdrSearch(dense, x300$status, order = 1:2, top = 10)$models
options(Varnok.threads = 1L)
oneThread <- mdrSearch(x300, order = 1:2, top = 10)$models
stopifnot(identical(fromPlanes, fromDense), identical(fromPlanes, oneThread))
cat("  the search of the read planes equals the search of their dense matrix (8 threads and 1)\n")
best <- fromPlanes[fromPlanes$order == 2, ][1, ]
shell("plink1.9 --bfile", prefix, "--extract", paste0(sub300, ".snps"),
      "--fast-epistasis --epi1 1 --threads", threads, "--out", sub300)
epi <- utils::read.table(paste0(sub300, ".epi.cc"), header = TRUE)
# The two statistics differ, so the best pairs need not coincide: shown only.
pairP <- function(snps) {
  at <- match(snps, c(paste(epi$SNP1, epi$SNP2, sep = ","), paste(epi$SNP2, epi$SNP1, sep = ",")))
  c(epi$P, epi$P)[at]
}
strongest <- which.min(epi$P)
cat(sprintf("  PLINK --fast-epistasis --epi1 1 lists %d of the %d pairs; its strongest is %s,%s (p %.2g);\n",
            nrow(epi), choose(300, 2), epi$SNP1[strongest], epi$SNP2[strongest], epi$P[strongest]),
    sprintf("  Varnok's best is %s (balanced accuracy %.4f), p %.2g in PLINK's test\n\n",
            best$snps, best$balancedAccuracy, pairP(best$snps)), sep = "")

# --- measurements ---------------------------------------------------------------
rows <- list()
notes <- character()
row <- function(what, seconds, peak, goal = "", met = NA, note = "") {
  rows[[length(rows) + 1L]] <<- data.frame(what = what, seconds = round(seconds, 2), peakMB = round(peak),
                                           goal = goal, met = if (is.na(met)) "" else if (met) "yes" else "NO",
                                           note = note, stringsAsFactors = FALSE)
}
failed <- function(what, r) {
  row(what, NA, NA, note = "failed")
  notes <<- c(notes, paste0(what, " failed: ", r$failed))
}
pairs <- choose(p, 2)

cat("Measuring: baseline\n")
base <- child("baseline")
if (is.null(base$failed)) row("R + library(Varnok) (baseline)", base$wall, base$peakMB) else failed("baseline", base)
baseMB <- if (is.null(base$failed)) base$peakMB else NA

cat("Measuring: readPlink\n")
r <- child("read")
if (is.null(r$failed)) {
  limit <- baseMB + 1.3 * r$packedMB + r$tablesMB
  row("readPlink(prefix)", r$seconds, r$peakMB,
      sprintf("<= base + 1.3 packed + tables = %.0f", limit), r$peakMB <= limit,
      sprintf("packed %.1f MB, tables %.1f MB", r$packedMB, r$tablesMB))
  packedMB <- r$packedMB
} else failed("readPlink", r)

cat("Measuring: packing a dense matrix\n")
r <- child("pack")
if (is.null(r$failed)) {
  row("mdrData(as.matrix(x), status)", r$seconds, r$peakMB, "dense by design", NA,
      sprintf("as.matrix %.1f s, dense %.0f MB, packed %s", r$unpack, r$denseMB,
              if (r$same) "identical to readPlink's" else "DIFFERS from readPlink's"))
} else failed("packing", r)

cat("Measuring: read + pair scan on", threads, "threads\n")
scan <- child("scan")
if (is.null(scan$failed)) {
  row(sprintf("readPlink + mdrSearch(order 2), %d threads", threads), scan$wall, scan$peakMB,
      "session <= 512", scan$peakMB <= 512,
      sprintf("read %.1f s, scan %.1f s, %.1f M pairs/s", scan$read, scan$seconds, pairs / scan$seconds / 1e6))
  top <- scan$models[1, ]
  notes <- c(notes, sprintf("Varnok's best pair: %s, balanced accuracy %.4f", top$snps, top$balancedAccuracy))
} else failed("scan", scan)

cat("Measuring: plink1.9 --fast-epistasis\n")
plink <- tryCatch(timed(paste("plink1.9 --bfile", prefix, "--fast-epistasis --threads", threads, "--out",
                              file.path(workdir, paste0(run, "-e"))), paste0(run, "-plink")),
                  error = function(e) list(failed = conditionMessage(e)))
if (is.null(plink$failed)) {
  epi <- utils::read.table(file.path(workdir, paste0(run, "-e.epi.cc")), header = TRUE)
  row(sprintf("plink1.9 --fast-epistasis, %d threads", threads), plink$seconds, plink$peakMB,
      note = sprintf("%.1f M pairs/s, %d pairs at p < 1e-4", pairs / plink$seconds / 1e6, nrow(epi)))
  notes <- c(notes, sprintf("PLINK's strongest pair: %s,%s, p %.3g", epi$SNP1[which.min(epi$P)],
                            epi$SNP2[which.min(epi$P)], min(epi$P)))
  if (is.null(scan$failed)) {
    ratio <- plink$seconds / scan$wall
    row("PLINK / Varnok (whole processes)", NA, NA, ">= 2.5x", ratio >= 2.5,
        sprintf("%.2fx; scan alone %.2fx", ratio, plink$seconds / scan$seconds))
  }
} else failed("PLINK", plink)

for (step in c("workers", "shared")) {
  how <- if (step == "shared") "blocks read from the .bed by workers" else "blocks sent to workers"
  cat("Measuring: pair scan on", workers, "worker processes,", how, "\n")
  ms <- child(step)
  if (!is.null(ms$failed)) {
    failed(paste("multisession,", how), ms)
    next
  }
  same <- if (is.null(scan$failed)) identical(ms$models, scan$models) else NA
  row(sprintf("mdrSearch, multisession %d x %d threads", workers, threads %/% workers), ms$seconds,
      ms$callerMB, "", NA,
      sprintf("%s; calling session; %.1f M pairs/s; %d tiles; workers up in %.1f s; models %s", how,
              pairs / ms$seconds / 1e6, ms$tiles, ms$start,
              if (isTRUE(same)) "identical to the threaded scan" else "DIFFER from the threaded scan"))
  for (k in seq_along(ms$workerMB)) {
    row(sprintf("  worker %d", k), NA, ms$workerMB[k], sprintf("<= tile + 200 = %.0f", ms$tileMB + 200),
        ms$workerMB[k] <= ms$tileMB + 200,
        sprintf("tile %.0f MB; %.0f MB when started", ms$tileMB, ms$workerStartMB[k]))
  }
}

# --- table --------------------------------------------------------------------
table <- do.call(rbind, rows)
cat(sprintf("\n%s individuals x %s SNPs (%s pairs); %d cores; load average at the start %s, now %s; %s\n\n", format(n, big.mark = ","),
            format(p, big.mark = ",", scientific = FALSE), format(pairs, big.mark = ",", scientific = FALSE),
            parallel::detectCores(), loadStart, loadAverage(), format(Sys.time(), "%Y-%m-%d %H:%M")))
shown <- table
shown[is.na(shown)] <- ""
header <- c("what", "seconds", "peak MB", "goal", "met?", "note")
widths <- pmax(vapply(shown, function(column) max(nchar(column)), 0), nchar(header))
line <- function(v) {
  cat(sprintf(paste0("%-", widths[1], "s  %", widths[2], "s  %", widths[3], "s  %-", widths[4], "s  %-",
                     widths[5], "s  %s\n"), v[1], v[2], v[3], v[4], v[5], v[6]))
}
line(header)
for (i in seq_len(nrow(shown))) line(unlist(shown[i, ]))
if (length(notes)) cat("", notes, sep = "\n")
tsv <- file.path(workdir, if (quick) "genome-quick.tsv" else "genome.tsv")
utils::write.table(table, tsv, sep = "\t", quote = FALSE, row.names = FALSE, na = "")
cat("\nWritten to", tsv, "\n")
