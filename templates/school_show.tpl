{{define "title"}}School{{end}}
{{define "current-school"}} aria-current="page"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{with .School.Name}}{{.}}{{else}}School{{end}}</h1>
  <a class="button" href="/school/{{.School.ID}}/update">Edit</a>
</div>
<dl class="record">
  <dt>Name</dt><dd data-school-name>{{.School.Name}}</dd>
  <dt>Address</dt><dd>{{.School.Address}}</dd>
  <dt>Mail domain</dt><dd>{{.School.Domain}}</dd>
</dl>
<ul class="counts">
  <li><span class="count">{{.NumOfTeachers}}</span> teachers</li>
  <li><span class="count">{{.NumOfSubjects}}</span> subjects</li>
  <li><span class="count">{{.NumOfClasses}}</span> classes</li>
  <li><span class="count">{{.NumOfActivities}}</span> activities</li>
</ul>
{{end}}
