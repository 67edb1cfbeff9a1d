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
#' @param trait `NULL`, or a quantitative trait in place of a status: one
#'   number per row of `geno`, `NA` missing. The object then holds the trait
#'   (`x$trait`) and no status, and the analyses take the trait when given
#'   neither `status` nor `trait`.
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
#'     \item{trait}{for an object of a quantitative trait, its value for
#'       each individual (`NA` missing); otherwise `NULL`.}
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
mdrData <- function(geno, status = NULL, counted = NULL, threads = NULL, trait = NULL) {
  if (!is.null(counted) && !isGenotypeText(geno)) {
    stopArg("'counted' applies to genotypes given as text only")
  }
  if (!is.null(trait) && !is.null(status)) stopArg("give 'status' or 'trait', not both")
  if (isGenotypeText(geno)) {
    counts <- alleleCounts(geno, counted)
    status <- optionalStatus(status, nrow(counts), "geno", ncol(counts))
    alleles <- attr(counts, "alleles")
    attr(counts, "alleles") <- NULL
    return(newData(packChecked(counts, status, "geno", scanThreads(threads)), status, alleles$snp, rownames(counts),
                   alleles = alleles, trait = optionalTrait(trait, nrow(counts))))
  }
  if (inherits(geno, "mdrData")) {
    status <- optionalStatus(status, nrow(geno), "geno")
    if (!is.null(geno$packed)) geno$packed <- packedSubset(geno$packed, status = status, threads = scanThreads(threads))
    geno$status <- stats::setNames(status, geno$ids)
    # A new status replaces the trait: the object holds one phenotype.
    geno["trait"] <- list(namedTrait(optionalTrait(trait, nrow(geno)), geno$ids))
    return(geno)
  }
  geno <- checkGeno(geno, codes = FALSE)
  status <- optionalStatus(status, nrow(geno), "geno", ncol(geno))
  newData(packChecked(geno, status, "geno", scanThreads(threads)), status, genoSnpNames(geno), rownames(geno),
          trait = optionalTrait(trait, nrow(geno)))
}

# A trait given to mdrData(): checked as the analyses check one.
optionalTrait <- function(trait, n) if (!is.null(trait)) checkTrait(trait, n)$value

namedTrait <- function(trait, ids) if (!is.null(trait)) stats::setNames(as.double(trait), ids)

# The phenotype a call takes from an "mdrData" object when it gives neither
# a status nor a trait: the object's trait, where it holds one (its status
# is then taken as every call takes it).
dataTrait <- function(geno, status, trait) {
  if (is.null(status) && is.null(trait) && inherits(geno, "mdrData")) geno$trait else trait
}

# Status that may be missing: 0, 1 or NA for every row.
optionalStatus <- function(status, n, rowsOf, columns = NULL) {
  if (is.null(status)) return(rep(NA_real_, n))
  checkStatus(status, n, bothClasses = FALSE, allowMissing = TRUE, rowsOf = rowsOf, columns = columns)
}

# The alleles of data read from PLINK files are those of the .bim table:
# A1 is counted.
newData <- function(packed, status, snps, ids, bim = NULL, fam = NULL, source = NULL, alleles = NULL,
                    trait = NULL) {
  if (is.null(alleles) && !is.null(bim)) {
    alleles <- data.frame(snp = bim$id, counted = bim$a1, other = bim$a2, stringsAsFactors = FALSE)
  }
  structure(list(packed = packed, status = stats::setNames(as.double(status), ids), snps = snps,
                 ids = ids, bim = bim, fam = fam, source = source, alleles = alleles,
                 trait = namedTrait(trait, ids)),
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
as.matrix.mdrData <- function(x, ...) unpackGenotypes(dataPacked(x), dimnames = list(x$ids, x$snps))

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
  packed <- if (!is.null(x$packed)) packedSubset(x$packed, rows, snps)
  newData(packed, keep(x$status, rows), keep(x$snps, snps), keep(x$ids, rows),
          keepRows(x$bim, snps), keepRows(x$fam, rows), source, keepRows(x$alleles, snps), keep(x$trait, rows))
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
  who <- if (is.null(x$trait)) {
    paste0(sum(x$status %in% 1), " cases, ", sum(x$status %in% 0), " controls",
           if (unknown) paste0(", ", unknown, " without a status"))
  } else {
    paste0("a quantitative trait", if (anyNA(x$trait)) paste0(", ", sum(is.na(x$trait)), " without it"))
  }
  cat("MDR genotypes: ", n, " individual", if (n != 1L) "s", " (", who, "), ", p, " SNP", if (p != 1L) "s", "\n",
      sep = "")
  calls <- as.double(n) * p
  if (is.null(x$packed)) {
    cat("Genotypes left in ", x$source$path, ", read when needed\n", sep = "")
  } else {
    cat("Missing calls: ", if (calls > 0) format(100 * length(x$packed$missing) / calls, digits = 3) else 0,
        "%", if (!is.null(x$source)) paste0("; read from ", x$source$path), "\n", sep = "")
  }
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

# The packed genotypes of an "mdrData" object: those it holds, or those of
# its .bed read now when readPlink(genotypes = FALSE) left them there.
dataPacked <- function(x, threads = 1L) {
  if (!is.null(x$packed)) return(x$packed)
  readBedSnps(x$source, unname(x$status), threads = threads)
}

# The stand-in for the packing of genotypes that the workers read from a
# shared .bed: the numbers of SNPs and individuals, the source, and the
# packing of its first SNPs, on which the scans are timed and whose planes
# give the bytes per SNP. readUnread() reads them all where they are needed
# after all.
unreadPacked <- function(shared, threads = 1L) {
  p <- length(shared$snp)
  sample <- readBedSnps(shared, shared$status, seq_len(min(p, kSampleSnps)), threads)
  list(snps = p, individuals = sample$individuals, bytesPerSnp = length(sample$planes) / max(1, sample$snps),
       sample = sample, unread = shared)
}

kSampleSnps <- 1000

readUnread <- function(packed, threads = 1L) {
  if (is.null(packed$unread)) return(packed)
  readBedSnps(packed$unread, packed$unread$status, threads = threads)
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
# With `unread`, genotypes left in a .bed that the workers share stay there
# (unreadPacked()).
inputPacked <- function(input, threads = 1L, unread = FALSE) {
  if (is.null(input$data)) return(packChecked(input$geno, input$status, input$arg, threads))
  if (is.null(input$data$packed)) {
    shared <- sharedSource(input$source, input$status)
    if (unread && !is.null(shared) && future::nbrOfWorkers() > 1) return(unreadPacked(shared, threads))
    return(readBedSnps(input$source, input$status, threads = threads))
  }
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
  if (is.null(data$packed)) {
    return(unpackGenotypes(readBedSnps(data$source, unname(data$status), columns), rows, NULL,
                           list(if (is.null(rows)) data$ids else data$ids[rows], data$snps[columns])))
  }
  unpackGenotypes(data$packed, rows, columns,
                  list(if (is.null(rows)) data$ids else data$ids[rows], data$snps[columns]))
}
