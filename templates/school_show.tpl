{{define "title"}}{{T "School"}}{{end}}
{{define "current-school"}} aria-current="page"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{with .School.Name}}{{.}}{{else}}{{T "School"}}{{end}}</h1>
  <a class="button" href="/school/{{.School.ID}}/update">{{T "Edit"}}</a>
</div>
<dl class="record">
  <dt>{{T "Name"}}</dt><dd data-school-name>{{.School.Name}}</dd>
  <dt>{{T "Address"}}</dt><dd>{{.School.Address}}</dd>
  <dt>{{T "Mail domain"}}</dt><dd>{{.School.Domain}}</dd>
</dl>
<ul class="counts">
  <li><span class="count">{{T "{1,num}" .NumOfTeachers}}</span> {{T "teachers" .NumOfTeachers}}</li>
  <li><span class="count">{{T "{1,num}" .NumOfSubjects}}</span> {{T "subjects" .NumOfSubjects}}</li>
  <li><span class="count">{{T "{1,num}" .NumOfClasses}}</span> {{T "classes" .NumOfClasses}}</li>
  <li><span class="count">{{T "{1,num}" .NumOfActivities}}</span> {{T "activities" .NumOfActivities}}</li>
</ul>
{{end}}
