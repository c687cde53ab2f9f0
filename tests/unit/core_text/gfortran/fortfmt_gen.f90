! Writes reference output of the gfortran runtime for the formatter's peer
! test: every value (as its exact bit pattern) with every descriptor, field
! reads with their results, and a few whole formats. Lines:
!   O <format> <hex bits>|<output>|
!   N <format> <integer>|<output>|
!   R <format> |<field>| <hex bits of the value or ERR>
!   W <tag> <records>  followed by that many lines |<record without trailing blanks>|
program fortfmt_gen
  implicit none
  integer, parameter :: nrf = 32, nif = 18
  character(len=12), parameter :: rfmt(nrf) = [character(len=12) :: &
       '(1PG13.6)', '(1PG17.10)', '(G14.6)', '(G12.5)', '(F8.3)', '(F12.6)', '(F12.4)', &
       '(F12.5)', '(E12.4)', '(ES12.4)', '(1PE12.4)', '(E15.7E3)', '(F10.0)', '(G10.3)', &
       '(F0.3)', '(2PF10.3)', '(-2PE14.4)', '(3PE12.4)', '(G14.6E3)', '(D12.4)', '(ES9.2E1)', &
       '(G9.1)', '(G8.6)', '(G6.2)', '(E9.4)', '(F4.1)', '(1PG10.3)', '(-3PF10.2)', '(-1PF9.3)', '(2PG12.4)', '(-1PG12.4)', '(1PES12.4)']
  character(len=8), parameter :: ifmt(nif) = [character(len=8) :: &
       '(I8)', '(I11)', '(I5.3)', '(I0)', '(I3.0)', '(I20)', '(I1)', &
       '(Z6)', '(Z17)', '(Z6.4)', '(Z4.0)', '(Z0)', '(O8)', '(O23)', '(O0)', '(B10)', '(B65)', '(B0)']
  integer :: i, k, e, p
  real(8) :: u(3), v, t
  integer(8) :: m, iv

  call seed()
  ! special values
  call outr(0d0)
  call outr(-0d0)
  call outr(huge(1d0))
  call outr(-huge(1d0))
  call outr(tiny(1d0))
  call outr(tiny(1d0) / 1024d0)
  t = huge(1d0)
  call outr(t * 10d0)
  call outr(-(t * 10d0))
  call outr(transfer(int(z'7FF8000000000000', 8), 1d0))
  ! halves and quarters (exact ties)
  do k = -40, 40
    call outr(k / 2d0)
    call outr(k / 8d0)
    call outr(k * 0.5d-3)
  end do
  ! powers of ten and their neighbours
  do e = -30, 30
    v = 10d0**e
    call outr(v)
    call outr(nearest(v, 1d0))
    call outr(nearest(v, -1d0))
    call outr(-v)
  end do
  ! values next to the rounding boundaries of p significant digits
  do i = 1, 4000
    call random_number(u)
    p = 1 + int(u(1) * 11)
    e = int(u(2) * 40) - 20
    m = 10_8**(p - 1) + int(u(3) * 9 * 10d0**(p - 1), 8)
    v = (real(m, 8) + 0.5d0) * 10d0**(e - p + 1)
    call outr(v)
    call outr(nearest(v, 1d0))
    call outr(nearest(v, -1d0))
    ! the G switch points 0.1 - 0.5*10^(-d-1) and 10^d - 0.5
    v = 10d0**(p - 1) - 0.5d0 * 10d0**(-e / 10)
    call outr(v)
  end do
  ! around the F/E switch points of G editing, 10^s - 0.5*10^(s-d)
  do p = 1, 11
    do e = -2, p + 1
      v = 10d0**e - 0.5d0 * 10d0**(e - p)
      call outr(v)
      call outr(nearest(v, 1d0))
      call outr(nearest(v, -1d0))
      call outr(nearest(nearest(v, 1d0), 1d0))
      call outr(nearest(nearest(v, -1d0), -1d0))
    end do
  end do
  ! random values over 1e-300 .. 1e300
  do i = 1, 20000
    call random_number(u)
    e = int(u(1) * 601) - 300
    v = (1d0 + 9d0 * u(2)) * 10d0**e
    if (u(3) < 0.5d0) v = -v
    call outr(v)
  end do
  ! integers at field limits and at random
  do k = 0, 19
    iv = 10_8**k
    if (k == 19) iv = huge(1_8)
    call outi(iv)
    call outi(iv - 1)
    call outi(-iv)
    call outi(-iv + 1)
  end do
  call outi(-huge(1_8) - 1)
  do i = 1, 2000
    call random_number(u)
    iv = int((u(1) - 0.5d0) * 10d0**(u(2) * 18), 8)
    call outi(iv)
  end do
  call randomDescriptors()
  call reads()
  call wholes()
contains
  ! Random descriptor shapes (widths, digits, exponent digits, scale factors),
  ! each with a few values; only combinations that Fortran accepts.
  subroutine randomDescriptors()
    character(len=24) :: f
    character(len=2), parameter :: kinds(5) = ['F ', 'E ', 'ES', 'G ', 'D ']
    real(8) :: r(8), x
    integer :: j, n, w, d, ee, k, kind
    do j = 1, 3000
      call random_number(r)
      kind = 1 + int(r(1) * 6)
      w = 1 + int(r(2) * 30)
      d = int(r(3) * min(w, 16))
      ee = 0
      if (r(4) < 0.3d0) ee = 1 + int(r(5) * 4)
      k = int(r(6) * 7) - 3
      if (kind == 6) then
        write(f, '(A,I0,A,I0,A)') '(I', w, '.', int(r(3) * (w + 1)), ')'
        do n = 1, 10
          call random_number(r(7))
          call outiWith(f, int((r(7) - 0.5d0) * 10d0**(r(8) * 19 * r(7)), 8))
        end do
        cycle
      end if
      if (kind == 2 .or. kind == 4 .or. kind == 5) then
        if (d == 0) d = 1
        if (k <= -d) k = -d + 1
        if (k >= d + 2) k = d + 1
      end if
      if (kind == 3) k = 0
      if (kind == 5) ee = 0
      if (ee > 0 .and. kind /= 1) then
        write(f, '(A,I0,A,A,I0,A,I0,A,I0,A)') '(', k, 'P', trim(kinds(kind)), w, '.', d, 'E', ee, ')'
      else
        write(f, '(A,I0,A,A,I0,A,I0,A)') '(', k, 'P', trim(kinds(kind)), w, '.', d, ')'
      end if
      do n = 1, 12
        call random_number(r)
        x = (1d0 + 9d0 * r(1)) * 10d0**(int(r(2) * 25) - 12)
        if (r(3) < 0.2d0) x = real(int(x), 8) + 0.5d0  ! a tie at d = 0
        if (r(4) < 0.5d0) x = -x
        call outrWith(f, x)
      end do
    end do
  end subroutine

  subroutine outrWith(f, x)
    character(len=*), intent(in) :: f
    real(8), intent(in) :: x
    write(*, '(A,A,A,Z16.16,A)', advance='no') 'O ', trim(f), ' ', transfer(x, 0_8), '|'
    write(*, f, advance='no') x
    write(*, '(A)') '|'
  end subroutine

  subroutine outiWith(f, x)
    character(len=*), intent(in) :: f
    integer(8), intent(in) :: x
    write(*, '(A,A,A,I0,A)', advance='no') 'N ', trim(f), ' ', x, '|'
    write(*, f, advance='no') x
    write(*, '(A)') '|'
  end subroutine

  subroutine seed()
    integer :: n
    integer, allocatable :: s(:)
    call random_seed(size=n)
    allocate(s(n))
    s = 20261218
    call random_seed(put=s)
  end subroutine

  subroutine outr(x)
    real(8), intent(in) :: x
    integer :: j
    do j = 1, nrf
      write(*, '(A,A,A,Z16.16,A)', advance='no') 'O ', trim(rfmt(j)), ' ', transfer(x, 0_8), '|'
      write(*, rfmt(j), advance='no') x
      write(*, '(A)') '|'
    end do
  end subroutine

  subroutine outi(x)
    integer(8), intent(in) :: x
    integer :: j
    do j = 1, nif
      ! gfortran writes the most negative integer under Zw.0 as blanks, as if
      ! it were zero; the formatter writes its digits (asterisks here).
      if (x == -huge(1_8) - 1 .and. trim(ifmt(j)) == '(Z4.0)') cycle
      write(*, '(A,A,A,I0,A)', advance='no') 'N ', trim(ifmt(j)), ' ', x, '|'
      write(*, ifmt(j), advance='no') x
      write(*, '(A)') '|'
    end do
  end subroutine

  ! One field read with a format; the result as bits, or ERR.
  subroutine rd(f, field)
    character(len=*), intent(in) :: f, field
    real(8) :: x
    integer(8) :: ix
    integer :: ios
    if (index('IZOB', f(2:2)) > 0) then
      read(field, f, iostat=ios) ix
      if (ios == 0) then
        write(*, '(A,A,A,A,A,I0)') 'R ', f, ' |', field, '| ', ix
      else
        write(*, '(A,A,A,A,A)') 'R ', f, ' |', field, '| ERR'
      end if
      return
    end if
    if (f == '*') then
      read(field, *, iostat=ios) x
    else
      read(field, f, iostat=ios) x
    end if
    if (ios == 0) then
      write(*, '(A,A,A,A,A,Z16.16)') 'R ', f, ' |', field, '| ', transfer(x, 0_8)
    else
      write(*, '(A,A,A,A,A)') 'R ', f, ' |', field, '| ERR'
    end if
  end subroutine

  ! A random numeric-looking field of width w.
  function field(w) result(s)
    integer, intent(in) :: w
    character(len=w) :: s
    character(len=*), parameter :: lead = '   +-'
    character(len=*), parameter :: expl = 'EDedq+-'
    character(len=40) :: b
    real(8) :: r(8)
    integer :: n, j, nd
    call random_number(r)
    b = ''
    n = 0
    if (r(1) < 0.5d0) then
      n = n + 1
      b(n:n) = lead(1 + int(r(2) * 5):1 + int(r(2) * 5))
    end if
    nd = 1 + int(r(3) * 9)
    do j = 1, nd
      call random_number(r(8))
      n = n + 1
      if (r(8) < 0.1d0) then
        b(n:n) = ' '
      else if (r(8) < 0.2d0) then
        b(n:n) = '.'
      else
        b(n:n) = achar(48 + int(r(8) * 10))
      end if
    end do
    if (r(4) < 0.3d0) then
      n = n + 1
      j = 1 + int(r(5) * 7)
      b(n:n) = expl(j:j)
      if (j <= 5 .and. r(6) < 0.5d0) then
        n = n + 1
        b(n:n) = '-'
      end if
      if (r(7) < 0.9d0) then
        n = n + 1
        b(n:n) = achar(48 + int(r(7) * 10))
      end if
    end if
    if (n > w) n = w
    s = repeat(' ', w - n) // b(1:n)
    if (r(6) > 0.8d0) s = b(1:n)
  end function

  ! A random field of hexadecimal digits, blanks and now and then a sign.
  function hexField(w) result(s)
    integer, intent(in) :: w
    character(len=w) :: s
    character(len=*), parameter :: alpha = '0123456789ABCDEFabcdef  01'
    real(8) :: r
    integer :: j, k
    do j = 1, w
      call random_number(r)
      k = 1 + int(r * len(alpha))
      s(j:j) = alpha(k:k)
    end do
    call random_number(r)
    if (r < 0.15d0) s(1:1) = '-'
    if (r > 0.9d0) s(1:1) = '+'
  end function

  subroutine reads()
    integer :: j, w
    character(len=20) :: fixed(20)
    character(len=12) :: f
    real(8) :: u3(3)
    fixed = [character(len=20) :: '', '+', '-', '.', '1 2', '1.5D2', 'E', '1E', '1+5', '1d', &
         '-.5e-3', 'abc', '1,2', 'inf', 'nan', '1.5q2', '- 5', '1e+', '1e400', '1e-400']
    do j = 1, 20
      call rd('(F20.0)', adjustr(fixed(j)))
      call rd('(I20)', adjustr(fixed(j)))
      call rd('(F8.3)', fixed(j)(1:8))
    end do
    ! words at the edges of the real range, for the word reader built on (F20.0)
    fixed = [character(len=20) :: 'Infinity', '-inf', 'NaN', '+INF', '-1e400', '1D400', '1.8e308', &
         '1.79769e308', '1e308', '-1e308', '4.9e-324', '-4.9e-324', '1e-310', '-1e-400', '-0.0', &
         '1.5D3', '2.2250738585072D-308', '1d-320', '9.99999e307', '-Infinity']
    do j = 1, 20
      call rd('(F20.0)', adjustr(fixed(j)))
    end do
    call rd('(I20)', '9223372036854775807 ')
    call rd('(I20)', '9223372036854775808 ')
    call rd('(I20)', '-9223372036854775808')
    call rd('(I20)', '-9223372036854775809')
    do j = 1, 3000
      call rd('(F8.3)', field(8))
      call rd('(F20.0)', field(20))
      call rd('(F5.2)', field(5))
      call rd('(I8)', field(8))
    end do
    do j = 1, 3000
      call random_number(u3)
      w = 1 + int(u3(1) * 14)
      write(f, '(A,I0,A,I0,A)') '(F', w, '.', int(u3(2) * 6), ')'
      call rd(trim(f), field(w))
      write(f, '(A,I0,A)') '(I', w, ')'
      if (u3(3) < 0.3d0) call rd(trim(f), field(w))
    end do
    ! hexadecimal, octal and binary fields: signs, blanks, bad digits, 64 bits
    fixed = [character(len=20) :: '7A1200', ' 7A11FF', 'ff', '', '-1', '+1', 'G', '7 A', &
         'FFFFFFFFFFFFFFFF', '10000000000000000', '8000000000000000', '-8000000000000000', &
         '+', '-0', '1-', '- 2', '0x1F', '1.0', 'fFfF', '-FFFFFFFFFFFFFFFF']
    do j = 1, 20
      call rd('(Z20)', fixed(j))
      call rd('(O20)', fixed(j))
      call rd('(B20)', fixed(j))
    end do
    call rd('(O22)', '1777777777777777777777')
    call rd('(O22)', '2000000000000000000000')
    call rd('(B66)', '-' // repeat('1', 64) // ' ')
    call rd('(B66)', '1' // repeat('0', 64) // ' ')
    do j = 1, 2000
      call random_number(u3)
      w = 1 + int(u3(1) * 18)
      write(f, '(A,A,I0,A)') '(', 'ZOB'(1 + int(u3(2) * 3):1 + int(u3(2) * 3)), w, ')'
      call rd(trim(f), hexField(w))
    end do
    fixed = [character(len=20) :: '1.5D2', ' 3 ', '1e5', '-.5', '4*2.5', '7,', '2.5 9', &
         '+1.', '0.1d-3', '1+2', 'x', '1.2.3', ' 6/', '12345678901234567', '.', &
         '-', 'Infinity', 'NaN', '-0', '1e-400']
    do j = 1, 20
      call rd('*', fixed(j))
    end do
  end subroutine

  subroutine wholes()
    character(len=100) :: rec(6)
    integer :: j
    rec = ''
    write(rec, '(1X,2A,I11,8A)') 'AB', 'CD', 12345_8, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'
    call outw('W1', rec, 1)
    rec = ''
    write(rec, '(3F12.6)') 1d0, -2.5d0, 3.25d0, 4d0, 5.5d0
    call outw('W2', rec, 2)
    rec = ''
    write(rec, '(I3,(1X,F6.2,I2))') 1_8, 2.5d0, 3_8, 4.5d0, 5_8, 6.5d0, 7_8
    call outw('W3', rec, 3)
    rec = ''
    write(rec, '(''x='',F5.1,'' it''''s'',2X,"q",L2,A3/1X,I4)') 1.25d0, .true., 'abcd', 42_8
    call outw('W4', rec, 2)
    rec = ''
    write(rec, '(1P,E10.3,G12.4,0P,F8.3,2(1X,I2:,","))') 123.456d0, 0.5d0, 2.25d0, 7_8
    call outw('W5', rec, 1)
    rec = ''
    write(rec, '(2(I2,1X),2P,F8.2,E12.4)') 1_8, 2_8, 1.5d0, 1.5d0
    call outw('W6', rec, 1)
    rec = ''
    write(rec, '(1P,E10.3,(F8.2))') 1d0, 2d0, 3d0
    call outw('W7', rec, 2)
    rec = ''
    write(rec, '(A,2(I3,2(F5.1)))') 'v', 1_8, 2d0, 3d0, 4_8, 5d0, 6d0, 7_8, 8d0, 9d0, 10_8
    call outw('W8', rec, 2)
    rec = ''
    write(rec, '(12Z6      )') 8000000_8, 7999999_8, 0_8, 16777215_8, 16777216_8, -1_8, 1_8, 2_8, 3_8, &
         4_8, 5_8, 6_8, 7_8, 8_8
    call outw('W9', rec, 2)
    rec = ''
    write(rec, '(2(O4,1X,B6.3),I3)') 8_8, 5_8, 64_8, 1_8, 9_8, 4096_8, 2_8, -1_8
    call outw('W10', rec, 2)
    j = 0
  end subroutine

  subroutine outw(tag, rec, n)
    character(len=*), intent(in) :: tag
    character(len=100), intent(in) :: rec(:)
    integer, intent(in) :: n
    integer :: j
    write(*, '(A,A,I0)') 'W ', tag // ' ', n
    do j = 1, n
      write(*, '(A,A,A)') '|', trim(rec(j)), '|'
    end do
  end subroutine
end program
