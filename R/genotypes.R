#' Genotypes packed for MDR
#'
#' An `"mdrData"` object holds the genotypes of a study packed as bit planes
#' (three bits per genotype, against 32 for an integer matrix), with the SNP
#' and individual names and the case-control status. [readPlink()] returns
#' one straight from a PLINK fileset, without ever holding a dense genotype
#' matrix; `mdrData()` packs a genotype matrix once, so that several searches,
#' cross-validations and permutation tests of the same data do not pack it
#' again. Every function that takes `geno, status` ([mdrSearch()],
#' [mdrModel()], [predict.mdrModel()], [mdrScore()], [mdrCV()],
#' [mdrPermutationTest()]) takes an `"mdrData"` object in place of `geno`;
#' its status is then the object's, and individuals whose status is missing
#' are left out.
#'
#' `x[i, j]` keeps individuals `i` and SNPs `j` (numbers, logical vectors,
#' individual or SNP names), subsetting the packed genotypes directly;
#' `as.matrix(x)` gives the dense genotype matrix (0, 1, 2, `NA`; one row per
#' individual), `dim(x)` and `dimnames(x)` its extents and names, and
#' `x$status` the status.
#'
#' Genotypes written as text (`"AG"`, `"A/G"`, VCF's `"0/1"`; a character
#' matrix or a data frame of character or factor columns) are turned into
#' counts of each SNP's minor allele, or of the alleles `counted` names, by
#' [alleleCounts()]; the object keeps the counted allele of every SNP.
#'
#' @param geno Genotypes: a numeric or integer matrix or a data frame, as for
#'   [mdrSearch()]; genotypes as text (see [alleleCounts()]); or an
#'   `"mdrData"` object to give a new status.
#' @param status `NULL` (no status yet; every individual's status is
#'   missing), or one status per row of `geno`: 0 (control), 1 (case), `NA`
#'   (missing), a logical vector or a factor of two levels, as for
#'   [mdrSearch()].
#' @param counted For genotypes as text only: `NULL` to count each SNP's
#'   minor allele, or the allele to count, one for all SNPs or one per SNP
#'   (see [alleleCounts()]).
#' @param threads The number of threads that pack the genotypes; `NULL` (the
#'   default) takes as many as [mdrSearch()] does. The result does not depend
#'   on it.
#' @return An object of class `"mdrData"`: a list with
#'   \describe{
#'     \item{packed}{the packed genotypes, a plain list the package's native
#'       code reads.}
#'     \item{status}{the status of each individual: 0, 1 or `NA`.}
#'     \item{snps}{the SNP names.}
#'     \item{ids}{the individual names, or `NULL`.}
#'     \item{bim, fam}{for data read by [readPlink()], the `.bim` and `.fam`
#'       tables of the SNPs and individuals kept; otherwise `NULL`.}
#'     \item{alleles}{for genotypes given as text or read by [readPlink()], a
#'       data frame of `snp`, `counted` (the allele whose copies the
#'       genotypes count; `NA` for a SNP without a minor allele) and
#'       `other`, one row per SNP; otherwise `NULL`.}
#'     \item{source}{for data read by [readPlink()], where they lie in the
#'       `.bed` file: a list of `path`, the file's numbers of `individuals`
#'       and `snps`, and the file's line of each SNP (`snp`) and individual
#'       (`row`); otherwise `NULL`.}
#'   }
#'   It has `print()`, `dim()`, `dimnames()`, `as.matrix()` and `[` methods.
#' @seealso [readPlink()].
#' @examples
#' x <- mdrData(varnokExample$geno, varnokExample$status)
#' x
#' dim(x)
#' x[1:100, c("rs5", "rs12")]
#' identical(as.matrix(x), varnokExample$geno)
#' mdrSearch(x, order = 2, top = 3)
#'
#' # Genotypes as text: the minor allele of each SNP is counted.
#' text <- cbind(rs1 = c("AG", "GG", "GA", "AA"), rs2 = c("C/T", "C/C", "./.", "T|T"))
#' y <- mdrData(text, status = c(1, 0, 1, 0))
#' as.matrix(y)
#' y$alleles
#' @export
mdrData <- function(geno, status = NULL, counted = NULL, threads = NULL) {
  if (!is.null(counted) && !isGenotypeText(geno)) {
    stopArg("'counted' applies to genotypes given as text only")
  }
  if (isGenotypeText(geno)) {
    counts <- alleleCounts(geno, counted)
    status <- optionalStatus(status, nrow(counts), "geno", ncol(counts))
    alleles <- attr(counts, "alleles")
    attr(counts, "alleles") <- NULL
    return(newData(packChecked(counts, status, "geno", scanThreads(threads)), status, alleles$snp, rownames(counts),
                   alleles = alleles))
  }
  if (inherits(geno, "mdrData")) {
    status <- optionalStatus(status, nrow(geno), "geno")
    geno$packed <- packedSubset(geno$packed, status = status, threads = scanThreads(threads))
    geno$status <- stats::setNames(status, geno$ids)
    return(geno)
  }
  geno <- checkGeno(geno, codes = FALSE)
  status <- optionalStatus(status, nrow(geno), "geno", ncol(geno))
  newData(packChecked(geno, status, "geno", scanThreads(threads)), status, genoSnpNames(geno), rownames(geno))
}

# Status that may be missing: 0, 1 or NA for every row.
optionalStatus <- function(status, n, rowsOf, columns = NULL) {
  if (is.null(status)) return(rep(NA_real_, n))
  checkStatus(status, n, bothClasses = FALSE, allowMissing = TRUE, rowsOf = rowsOf, columns = columns)
}

# The alleles of data read from PLINK files are those of the .bim table:
# A1 is counted.
newData <- function(packed, status, snps, ids, bim = NULL, fam = NULL, source = NULL, alleles = NULL) {
  if (is.null(alleles) && !is.null(bim)) {
    alleles <- data.frame(snp = bim$id, counted = bim$a1, other = bim$a2, stringsAsFactors = FALSE)
  }
  structure(list(packed = packed, status = stats::setNames(as.double(status), ids), snps = snps,
                 ids = ids, bim = bim, fam = fam, source = source, alleles = alleles),
            class = "mdrData")
}

#' @describeIn mdrData The numbers of individuals and SNPs.
#' @param x An `"mdrData"` object.
#' @export
dim.mdrData <- function(x) c(length(x$status), length(x$snps))

#' @describeIn mdrData The individual names (or `NULL`) and the SNP names.
#' @export
dimnames.mdrData <- function(x) list(x$ids, x$snps)

#' @describeIn mdrData The dense genotype matrix: an integer matrix of 0, 1,
#'   2 and `NA`, one row per individual, named by individuals and SNPs.
#' @param ... Unused.
#' @export
as.matrix.mdrData <- function(x, ...) unpackGenotypes(x$packed, dimnames = list(x$ids, x$snps))

#' @describeIn mdrData Individuals `i` and SNPs `j`, as a new `"mdrData"`
#'   object; either may be left out to keep all. A SNP selected twice is
#'   refused.
#' @param i,j Individuals and SNPs: numbers, logical vectors or names.
#' @param drop Unused: the result is always an `"mdrData"` object.
#' @export
`[.mdrData` <- function(x, i, j, drop = FALSE) {
  rows <- if (missing(i)) NULL else subsetIndex(i, x$ids, nrow(x), "individuals")
  snps <- if (missing(j)) NULL else subsetIndex(j, x$snps, ncol(x), "SNPs")
  # Results name SNPs, and a SNP twice over would be searched with itself.
  if (anyDuplicated(snps)) {
    stopArg("SNPs selected more than once: ", listSome(unique(x$snps[snps[duplicated(snps)]])),
            "; select each SNP once")
  }
  keep <- function(v, at) if (is.null(at) || is.null(v)) v else v[at]
  # Tables renumbered, as readPlink() numbers them.
  keepRows <- function(frame, at) {
    if (is.null(at) || is.null(frame)) return(frame)
    frame <- frame[at, , drop = FALSE]
    rownames(frame) <- NULL
    frame
  }
  source <- x$source
  if (!is.null(source)) source[c("snp", "row")] <- list(keep(source$snp, snps), keep(source$row, rows))
  newData(packedSubset(x$packed, rows, snps), keep(x$status, rows), keep(x$snps, snps), keep(x$ids, rows),
          keepRows(x$bim, snps), keepRows(x$fam, rows), source, keepRows(x$alleles, snps))
}

subsetIndex <- function(i, names, n, what) {
  if (is.logical(i)) {
    if (length(i) > n || anyNA(i)) stopArg("a logical index of ", what, " must have at most ", n, " values and no NA")
    return(which(rep_len(i, n)))
  }
  if (is.character(i)) {
    at <- match(i, names)
    if (anyNA(at)) stopArg("unknown ", what, ": ", listSome(i[is.na(at)]))
    return(at)
  }
  if (!is.numeric(i) || anyNA(i) || any(i != round(i))) stopArg(what, " must be given by number, name or a logical vector")
  if (any(i < 0)) {
    if (any(i > 0)) stopArg("cannot mix positive and negative indexes of ", what)
    return(setdiff(seq_len(n), -i))
  }
  i <- i[i != 0]
  if (any(i > n)) stopArg("there are only ", n, " ", what)
  as.integer(i)
}

#' @describeIn mdrData Prints the numbers of individuals, cases, controls and
#'   SNPs and the rate of missing calls; returns `x` invisibly.
#' @export
print.mdrData <- function(x, ...) {
  n <- nrow(x)
  p <- ncol(x)
  unknown <- sum(is.na(x$status))
  cat("MDR genotypes: ", n, " individual", if (n != 1L) "s", " (", sum(x$status %in% 1), " cases, ",
      sum(x$status %in% 0), " controls", if (unknown) paste0(", ", unknown, " without a status"),
      "), ", p, " SNP", if (p != 1L) "s", "\n", sep = "")
  calls <- as.double(n) * p
  cat("Missing calls: ", if (calls > 0) format(100 * length(x$packed$missing) / calls, digits = 3) else 0,
      "%", if (!is.null(x$source)) paste0("; read from ", x$source$path), "\n", sep = "")
  invisible(x)
}

# The native accessors of packed genotypes: the only R code that passes them
# to the library; none of it knows how they are laid out.
packGenotypes <- function(geno, status) .Call("mdrPack", geno, status, PACKAGE = "Varnok")

# Packing that also checks the codes (0, 1, 2, NA), in the same pass; the
# message names the first column with another code.
packChecked <- function(geno, status, arg, threads = 1L) {
  packed <- .Call("mdrPackChecked", geno, status, threads, PACKAGE = "Varnok")
  if (!is.list(packed)) stopForCodes(geno[, packed], genoSnpNames(geno, arg)[packed], arg)
  packed
}

# Rows (in their new order) and SNPs, each NULL for all; `status` NULL keeps
# every row's status.
packedSubset <- function(packed, rows = NULL, snps = NULL, status = NULL, threads = 1L) {
  .Call("mdrPackedSubset", packed, rows, snps, status, threads, PACKAGE = "Varnok")
}

unpackGenotypes <- function(packed, rows = NULL, snps = NULL, dimnames = NULL) {
  .Call("mdrUnpack", packed, rows, snps, dimnames, PACKAGE = "Varnok")
}

# One case mask per column of `permutations` (row i takes the status of row
# permutations[i, k]), for the permuted scan.
caseMasks <- function(packed, permutations) {
  storage.mode(permutations) <- "integer"
  .Call("mdrCaseMasks", packed, permutations, PACKAGE = "Varnok")
}

# The genotypes and status a function works on, from `geno, status` as the
# user gave them: either a checked genotype matrix, or an "mdrData" object
# whose individuals without a status are left out (unless a status is
# given). Matrices are not copied.
# With `packing`, the caller packs the input (inputPacked()), which checks a
# matrix's codes as it packs.
genotypeInput <- function(geno, status, arg = "geno", bothClasses = TRUE, packing = FALSE) {
  if (!inherits(geno, "mdrData")) {
    geno <- checkGeno(geno, arg, codes = !packing)
    status <- checkStatus(status, nrow(geno), bothClasses = bothClasses, rowsOf = arg,
                          columns = ncol(geno))
    return(list(geno = geno, data = NULL, rows = NULL, status = status, arg = arg,
                snps = genoSnpNames(geno, arg), ids = rownames(geno)))
  }
  rows <- NULL
  if (is.null(status)) {
    status <- geno$status
    known <- !is.na(status)
    if (!any(known)) {
      stopArg("'", arg, "' has no individual with a case-control status; give 'status', ",
              "or read one with readPlink(pheno = )")
    }
    if (!all(known)) rows <- which(known)
    status <- checkStatus(unname(status[known]), sum(known), bothClasses = bothClasses, rowsOf = arg)
  } else {
    status <- checkStatus(status, nrow(geno), bothClasses = bothClasses, rowsOf = arg,
                          columns = ncol(geno))
  }
  source <- if (is.null(rows)) geno$source else sourceRows(geno$source, rows)
  list(geno = NULL, data = geno, rows = rows, status = status, snps = geno$snps,
       ids = if (is.null(rows)) geno$ids else geno$ids[rows], source = source)
}

# Where workers can read the input's genotypes themselves: its .bed file,
# with the rows and status of the packing, when the user has said that the
# workers share the file (option Varnok.sharedFiles); NULL otherwise.
sharedSource <- function(source, status) {
  shared <- getOption("Varnok.sharedFiles", FALSE)
  if (!isTRUE(shared) && !isFALSE(shared)) {
    stopArg("option 'Varnok.sharedFiles' must be TRUE or FALSE, not ", listSome(as.character(shared)))
  }
  if (!shared || is.null(source)) return(NULL)
  c(source, list(status = status))
}

# The same source for some of its rows.
sourceRows <- function(source, rows) {
  if (!is.null(source)) source$row <- source$row[rows]
  source
}

# The packing of some SNPs (1-based, of those the source lists) of a .bed
# source, by `status`, on `threads` threads.
readBedSnps <- function(source, status, snps = seq_along(source$snp), threads = 1L) {
  .Call("mdrReadBed", source$path, source$individuals, source$snps, source$snp[snps], source$row,
        status, threads, PACKAGE = "Varnok")
}

# The input's genotypes packed by its status on `threads` threads; an object
# whose packing is already that is not copied.
inputPacked <- function(input, threads = 1L) {
  if (is.null(input$data)) return(packChecked(input$geno, input$status, input$arg, threads))
  if (is.null(input$rows) && identical(input$status, unname(input$data$status))) return(input$data$packed)
  packedSubset(input$data$packed, input$rows, NULL, input$status, threads)
}

# Dense genotypes of some SNPs (column numbers) of the input's individuals.
inputColumns <- function(input, columns) {
  if (is.null(input$data)) return(input$geno[, columns, drop = FALSE])
  dataColumns(input$data, input$rows, columns)
}

# Dense, named genotypes of some individuals (NULL all) and SNPs of an
# "mdrData" object.
dataColumns <- function(data, rows, columns) {
  unpackGenotypes(data$packed, rows, columns,
                  list(if (is.null(rows)) data$ids else data$ids[rows], data$snps[columns]))
}
