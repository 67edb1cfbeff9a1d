#' Quality control of SNPs and individuals
#'
#' Per-SNP and per-individual statistics, filters and LD pruning as PLINK
#' 1.9 computes them, counted on the packed genotypes of an [mdrData()]
#' object (popcounts of its bit planes; no dense genotype matrix), fast
#' enough to be the step before every search.
#'
#' `snpStats()` gives each SNP's minor-allele frequency, missing calls and
#' Hardy-Weinberg exact p-values (Wigginton, Cutler and Abecasis 2005, as
#' PLINK's `--hardy`): over all individuals, the cases and the controls.
#' `individualStats()` gives each individual's missing calls (PLINK's
#' `--missing`).
#'
#' `qcFilter()` removes individuals and SNPs as PLINK's filters of the same
#' names do, in PLINK's order: first individuals with a missing-call rate
#' above `mind` (over all SNPs); then, over the individuals left, SNPs with
#' a missing-call rate above `geno`, a Hardy-Weinberg p-value below `hwe`,
#' or a minor-allele frequency below `maf`. As PLINK 1.9's `--hwe` does, the
#' Hardy-Weinberg test of a case-control study is made on the controls
#' only; `hweAll = TRUE` tests all individuals (PLINK's `include-nonctrl`),
#' as the test of data without a status always does.
#'
#' `ldPrune()` keeps SNPs in approximate linkage equilibrium, as PLINK's
#' `--indep-pairwise window step r2` does: in a window of `window`
#' consecutive SNPs of a chromosome (`step` at most `window`), while a pair of the SNPs kept has a
#' squared genotype correlation above `r2`, the SNP of the pair with the
#' lower minor-allele frequency is dropped (the later one on a tie); the
#' window then moves on by `step` SNPs. The correlation of a pair is over
#' the individuals called at both; SNPs without variance are dropped.
#'
#' Statistics count every individual of the object, like PLINK with
#' `--nonfounders` (PLINK 1.9 counts founders only for frequencies,
#' Hardy-Weinberg tests and LD pruning; for data without parents in the
#' `.fam` file the two agree). SNPs on chromosome 0 (unplaced), which PLINK
#' leaves out of pruning and of both its lists, are kept unpruned; data
#' without a `.bim` table are pruned as one chromosome in column order.
#'
#' @param x An `"mdrData"` object, e.g. from [readPlink()].
#' @param threads Threads of the counting: `NULL` (the default) as for
#'   [mdrSearch()]; results are the same for any number.
#' @return `snpStats()`: a data frame with one row per SNP: `snp`,
#'   `counted` and `other` alleles where the object knows them, `maf` (the
#'   frequency of the less frequent allele among the calls; `NA` without a
#'   call), `nMissing` (the individuals without a call) and `missing` (their
#'   share), and the Hardy-Weinberg exact p-values `hwe` (all individuals), `hweCases`
#'   and `hweControls` (1 for a group without a call).
#' @seealso [readPlink()], [mdrFilter()] for filtering SNPs by their
#'   association with status.
#' @examples
#' x <- readPlink(system.file("extdata", "study.bed", package = "Varnok"))
#' head(snpStats(x, threads = 1))
#' summary(individualStats(x)$missing)
#' clean <- qcFilter(x, maf = 0.05, geno = 0.05, mind = 0.05, hwe = 1e-6, threads = 1)
#' independent <- ldPrune(clean, window = 10, step = 2, r2 = 0.5, threads = 1)
#' mdrSearch(clean[, independent], order = 2, top = 3, threads = 1)
#' @name qc
NULL

#' @rdname qc
#' @export
snpStats <- function(x, threads = NULL) {
  checkData(x)
  threads <- scanThreads(threads)
  counts <- qcCounts(dataPacked(x), NULL, threads)
  out <- data.frame(snp = x$snps, stringsAsFactors = FALSE)
  if (!is.null(x$alleles)) out[c("counted", "other")] <- x$alleles[c("counted", "other")]
  totals <- groupCounts(counts, 1:3)
  out$maf <- minorFrequency(totals)
  out$nMissing <- totals$missing
  out$missing <- totals$missing / nrow(x)
  out$hwe <- hweP(totals, threads = threads)
  out$hweCases <- hweP(groupCounts(counts, 2L), threads = threads)
  out$hweControls <- hweP(groupCounts(counts, 1L), threads = threads)
  out
}

#' @rdname qc
#' @return `individualStats()`: a data frame with one row per individual:
#'   `id` (the individual names, or row numbers), `nMissing` and `missing`
#'   (the share of SNPs without a call).
#' @export
individualStats <- function(x) {
  checkData(x)
  missing <- .Call("mdrQcRowMissing", dataPacked(x), NULL, PACKAGE = "Varnok")
  data.frame(id = if (is.null(x$ids)) seq_len(nrow(x)) else x$ids, nMissing = missing,
             missing = missing / ncol(x), stringsAsFactors = FALSE)
}

#' @rdname qc
#' @param maf,geno,mind,hwe `NULL` for no such filter, or its threshold:
#'   SNPs with a minor-allele frequency below `maf`, SNPs with a share of
#'   missing calls above `geno`, individuals with a share above `mind`, SNPs
#'   with a Hardy-Weinberg exact p-value below `hwe` are removed.
#' @param hweAll `TRUE` to test Hardy-Weinberg equilibrium on all
#'   individuals of a case-control study, not on the controls only.
#' @param midp `TRUE` for the mid-p Hardy-Weinberg test (PLINK's `midp`
#'   modifier).
#' @return `qcFilter()`: the object without the individuals and SNPs
#'   removed, after a message that counts them by filter.
#' @export
qcFilter <- function(x, maf = NULL, geno = NULL, mind = NULL, hwe = NULL, hweAll = FALSE, midp = FALSE,
                     threads = NULL) {
  checkData(x)
  for (arg in c("maf", "geno", "mind", "hwe")) checkRate(get(arg), arg)
  for (arg in c("hweAll", "midp")) {
    if (!isTRUE(get(arg)) && !isFALSE(get(arg))) stopArg("'", arg, "' must be TRUE or FALSE")
  }
  threads <- scanThreads(threads)
  # The individuals that mind keeps and the SNPs' counts over them, in one reading.
  mostMissing <- if (is.null(mind)) -1 else mostMissingCalls(ncol(x), mind)
  tallied <- .Call("mdrQcCounts", dataPacked(x), NULL, NULL, as.double(mostMissing), as.integer(threads), -1L,
                   PACKAGE = "Varnok")
  rows <- if (is.null(mind)) seq_len(nrow(x)) else tallied$rows
  counts <- tallied$counts
  totals <- groupCounts(counts, 1:3)
  removed <- list(geno = logical(ncol(x)), hwe = logical(ncol(x)), maf = logical(ncol(x)))
  if (!is.null(geno)) removed$geno <- totals$missing > mostMissingCalls(length(rows), geno)
  if (!is.null(hwe)) {
    status <- x$status[rows]
    tested <- if (hweAll || !any(status %in% c(0, 1))) totals else groupCounts(counts, 1L)
    removed$hwe <- hweP(tested, midp, threads) < hwe
  }
  if (!is.null(maf)) {
    frequency <- minorFrequency(totals)
    removed$maf <- is.na(frequency) | frequency < maf
  }
  snps <- which(!Reduce(`|`, removed))
  message(nrow(x) - length(rows), " of ", nrow(x), " individuals removed (mind); SNPs removed: ",
          sum(removed$geno), " (geno), ", sum(removed$hwe & !removed$geno), " (hwe), ",
          sum(removed$maf & !removed$geno & !removed$hwe), " (maf); ", length(snps), " of ", ncol(x),
          " SNPs kept")
  # Whole SNPs copy fast; only a row subset repacks them.
  if (length(rows) == nrow(x)) return(if (length(snps) == ncol(x)) x else x[, snps])
  x[rows, snps]
}

#' @rdname qc
#' @param window,step,r2 The window in SNPs, the SNPs it moves by and the
#'   largest r^2 of a pair kept, as PLINK's `--indep-pairwise window step
#'   r2`.
#' @return `ldPrune()`: the names of the SNPs kept, in their order (PLINK's
#'   `.prune.in`).
#' @export
ldPrune <- function(x, window = 50, step = 5, r2 = 0.2, threads = NULL) {
  checkData(x)
  whole <- function(v, arg, least) {
    if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < least || v != round(v)) {
      stopArg("'", arg, "' must be a whole number of SNPs, at least ", least)
    }
  }
  whole(window, "window", 2)
  whole(step, "step", 1)
  # PLINK 1.9 sizes its window for `window` SNPs; longer steps have no defined meaning there.
  if (step > window) stopArg("'step' must be at most 'window'")
  if (!is.numeric(r2) || length(r2) != 1L || is.na(r2) || r2 < 0 || r2 > 1) stopArg("'r2' must be a number from 0 to 1")
  kept <- ldKept(dataPacked(x), chromosomeRuns(x), window, step, r2, scanThreads(threads))
  x$snps[kept]
}

# Whether LD pruning keeps each SNP: the SNPs of each chromosome pruned in
# their order; `aheadRows` 0 (a test switch) computes pairs one at a time.
ldKept <- function(packed, runs, window, step, r2, threads, cpuPath = -1L, aheadRows = 4096L) {
  kept <- rep(TRUE, length(runs$chr))
  pruned <- which(runs$pruned)
  if (!length(pruned)) return(kept)
  chr <- runs$chr[pruned]
  starts <- c(which(c(TRUE, chr[-1] != chr[-length(chr)])) - 1L, length(chr))
  kept[pruned] <- .Call("mdrLdPrune", packed, as.integer(pruned), as.integer(starts), as.integer(window),
                        as.integer(step), as.double(r2), as.integer(threads), as.integer(cpuPath),
                        as.integer(aheadRows), PACKAGE = "Varnok")
  kept
}

# Each SNP's chromosome and whether it is pruned: all SNPs of data without
# a .bim table, else those not on chromosome 0.
chromosomeRuns <- function(x) {
  if (is.null(x$bim)) return(list(chr = rep("", ncol(x)), pruned = rep(TRUE, ncol(x))))
  chr <- as.character(x$bim$chr)
  list(chr = chr, pruned = chr != "0")
}

checkData <- function(x) {
  if (!inherits(x, "mdrData")) {
    stopArg("'x' must be an \"mdrData\" object, e.g. from readPlink() or mdrData(geno, status)")
  }
}

checkRate <- function(v, arg) {
  if (!is.null(v) && (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 0 || v > 1)) {
    stopArg("'", arg, "' must be NULL or a number from 0 to 1")
  }
}

# PLINK's reading of a rate threshold: at most floor(rate x n) missing
# calls of n are kept (the floor taken with PLINK's tolerance of 2^-12).
mostMissingCalls <- function(n, rate) floor(rate * n + 2^-12)

# Per-SNP counts over the kept rows (NULL all): a 12 x SNPs matrix, see
# groupCounts().
qcCounts <- function(packed, rows, threads, cpuPath = -1L) {
  .Call("mdrQcCounts", packed, if (!is.null(rows)) as.integer(rows), NULL, -1, as.integer(threads),
        as.integer(cpuPath), PACKAGE = "Varnok")$counts
}

# Genotype counts of some status classes (1 controls, 2 cases, 3 others)
# summed: hom0 (no copy of the counted allele), het, hom2, missing.
groupCounts <- function(counts, classes) {
  pick <- function(g) as.integer(colSums(counts[(classes - 1L) * 4L + g, , drop = FALSE]))
  list(hom0 = pick(1L), het = pick(2L), hom2 = pick(3L), missing = pick(4L))
}

minorFrequency <- function(totals) {
  copies <- 2 * (totals$hom0 + totals$het + totals$hom2)
  counted <- 2 * totals$hom2 + totals$het
  ifelse(copies > 0, pmin(counted, copies - counted) / copies, NA_real_)
}

hweP <- function(totals, midp = FALSE, threads = 1L) {
  .Call("mdrHweExact", as.double(totals$het), as.double(totals$hom2), as.double(totals$hom0), as.integer(midp),
        as.integer(threads), PACKAGE = "Varnok")
}
