# The .bim and .fam tables of a biobank-sized fileset, read as readPlink
# reads them, against scan() with the settings readPlink used before (the
# same tables, checked identical first). Rounds interleaved (native, scan,
# native, ...), the best of each kept; the ratio is scan's time over the
# native reading's. Goal: the tables a small part of readPlink's time, so
# that its threads scale.
#
#   Rscript bench/tables.R [individuals = 500000] [snps = 1000000] [dir = tempdir]
suppressPackageStartupMessages(library(Varnok))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 5e5
p <- if (length(args) >= 2) as.numeric(args[2]) else 1e6
dir <- if (length(args) >= 3) args[3] else tempfile("tables")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
fam <- file.path(dir, sprintf("tables-%.0f.fam", n))
bim <- file.path(dir, sprintf("tables-%.0f.bim", p))
set.seed(1)
if (!file.exists(fam)) {
  ids <- sprintf("ind%07.0f", seq_len(n))
  writeLines(paste(ids, ids, 0, 0, sample(1:2, n, TRUE), sample(c(1, 2, -9), n, TRUE)), fam)
}
if (!file.exists(bim)) {
  chr <- sort(sample(1:22, p, TRUE))
  writeLines(paste(chr, sprintf("rs%.0f", seq_len(p)), 0, sort(sample(2.5e8, p)), sample(c("A", "C"), p, TRUE),
                   sample(c("G", "T"), p, TRUE), sep = "\t"), bim)
}
scanTable <- function(file, what) {
  as.data.frame(scan(file, what, quiet = TRUE, multi.line = FALSE, quote = "", comment.char = "",
                     na.strings = character(), strip.white = TRUE), stringsAsFactors = FALSE)
}
readers <- list(
  fam = list(native = function() Varnok:::readFam(fam),
             scan = function() scanTable(fam, list(fam = "", id = "", pat = "", mat = "", sex = 0L, pheno = ""))),
  # The tables alone: readBim's checks of the identifiers come after either.
  bim = list(native = function() {
               x <- Varnok:::readPlinkTable(bim, c(chr = "text", id = "text", posg = "real", pos = "real",
                                                   a1 = "text", a2 = "text"))
               x$pos <- as.integer(x$pos)
               x
             },
             scan = function() {
               x <- scanTable(bim, list(chr = "", id = "", posg = 0, pos = 0, a1 = "", a2 = ""))
               x$pos <- as.integer(x$pos)
               x
             }))
for (table in names(readers)) {
  stopifnot(identical(readers[[table]]$native(), readers[[table]]$scan()))
}
cat(sprintf("agreement: the .fam of %.0f and the .bim of %.0f lines read as scan() reads them\n", n, p))
for (table in names(readers)) {
  times <- matrix(NA_real_, 3, 2, dimnames = list(NULL, c("native", "scan")))
  for (round in 1:3) {
    for (way in colnames(times)) {
      times[round, way] <- system.time(readers[[table]][[way]](), gcFirst = TRUE)[["elapsed"]]
    }
  }
  best <- apply(times, 2, min)
  cat(sprintf(".%s: native %.3f s, scan() %.3f s (%.1f x)\n", table, best[["native"]], best[["scan"]],
              best[["scan"]] / best[["native"]]))
}
if (length(args) < 3) unlink(dir, recursive = TRUE)
